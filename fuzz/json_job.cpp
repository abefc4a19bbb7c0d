// A JSON job text (the input, not zero-terminated) through the
// length-bounded reader into the process-wide job record; what was read is
// printed and must parse again. The lines naming what the reader passes
// over stay within their bound, and a printed job has none.
#include <string>
#include <string_view>

#include "core/jsonjob.h"
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  // Every input starts from the record a fresh process holds.
  static const PackConfig fresh = JsonReadConfig();
  JsonReadConfig() = fresh;
  JsonCurrentUserData() = UserDataInfo{};
  const int r = JsonParseFunc(reinterpret_cast<const char*>(data), size);
  fuzz::Check(r == 0 || r == kJsonNotAnObject, "unexpected result of JsonParseFunc");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzz::Check(JsonJobKeyWarnings(JsonSchemaTable(), text).size() <= kMaxJsonKeyWarnings, "too many key warnings");

  JsonWriteConfig() = JsonReadConfig();
  std::string printed;
  fuzz::Check(JsonPrintFunc(&printed) == static_cast<int>(printed.size()), "JsonPrintFunc length differs");
  PackConfig again;
  UserDataInfo current;
  fuzz::Check(ParseJsonSetting(JsonSchemaTable(), {again, current}, printed) == 0,
              "a printed job does not parse");
  fuzz::Check(JsonJobKeyWarnings(JsonSchemaTable(), printed).empty(), "a printed job has keys the reader passes over");
  return 0;
}
