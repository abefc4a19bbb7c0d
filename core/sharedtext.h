#pragma once
// A text whose copies share one block of bytes. The "User Data" elements of
// a job take each text they do not give from the element before: with plain
// strings a job of a few MiB could make its reader hold a thousand copies of
// one long text. A SharedText reads like a const std::string; assigning one
// gives it bytes of its own and leaves the copies made before as they were.
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace tessaly {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) { Set(std::move(text)); }  // NOLINT: reads as a string
  SharedText(const char* text) : SharedText(std::string(text)) {}
  explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}

  SharedText& operator=(std::string text) {
    Set(std::move(text));
    return *this;
  }
  SharedText& operator=(const char* text) { return *this = std::string(text); }

  const std::string& str() const { return text_ ? *text_ : Empty(); }
  operator const std::string&() const { return str(); }  // NOLINT: reads as a string

  bool empty() const { return str().empty(); }
  size_t size() const { return str().size(); }
  const char* c_str() const { return str().c_str(); }
  void clear() { text_.reset(); }

  // Whether two texts share their bytes (a copy does, an equal text
  // assigned on its own does not).
  bool SharesWith(const SharedText& other) const { return text_ && text_ == other.text_; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend std::string operator+(const std::string& a, const SharedText& b) { return a + b.str(); }
  friend std::string operator+(const SharedText& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const char* a, const SharedText& b) { return a + b.str(); }
  friend std::string operator+(const SharedText& a, const char* b) { return a.str() + b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

 private:
  // An empty text holds no block.
  void Set(std::string text) {
    if (text.empty()) {
      text_.reset();
    } else {
      text_ = std::make_shared<const std::string>(std::move(text));
    }
  }
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }

  std::shared_ptr<const std::string> text_;
};

}  // namespace tessaly
