/*
 * Makes RSA and other key files with openssl on demand, in one temporary folder per test program,
 * and wraps openssl to read a key's modulus and to check RSA-PSS signatures. KeyFixtures::Get
 * hands out a single static instance. Its operator/ looks the name up in a static recipe table
 * and, only when the file is absent, runs that recipe by shell inside the folder. For recipes that
 * read rsa8.pem, it makes rsa8.pem first. OpensslVerify writes its inputs into the caller's folder
 * and runs one script whose echoed markers become the verdict.
 */
#include "tests/ota/keyfixtures.h"

#include <map>
#include <stdexcept>

#include "tests/ota/otatestutil.h"

namespace tessaly::test {
namespace {

std::string RsaGen(int bits, const std::string& out, const std::string& extra = "") {
  return "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) + " " + extra + " -out " +
         out + " 2>/dev/null";
}

// How each file is made, in the fixture folder; rsa8.pem is made first
// where a recipe derives from it.
const std::map<std::string, std::pair<bool, std::string>>& Recipes() {
  // In each pair the bool says whether the command reads rsa8.pem, and the string is the shell
  // command. Names are relative because every command runs after a cd into the fixture folder. The
  // map is built once, on the first call.
  static const std::map<std::string, std::pair<bool, std::string>> recipes = {
      {"rsa8.pem", {false, RsaGen(2048, "rsa8.pem")}},
      {"rsa1.pem", {true, "openssl pkey -in rsa8.pem -traditional -out rsa1.pem"}},
      {"rsa8.der", {true, "openssl pkey -in rsa8.pem -outform DER -out rsa8.der"}},
      {"pub.pem", {true, "openssl pkey -in rsa8.pem -pubout -out pub.pem"}},
      {"enc.pem", {true, "openssl pkey -in rsa8.pem -aes-128-cbc -passout pass:x -out enc.pem"}},
      {"ec.pem", {false, "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem"}},
      {"pss.pem", {false, "openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out pss.pem 2>/dev/null"}},
      {"rsa1024.pem", {false, RsaGen(1024, "rsa1024.pem")}},
      {"rsa2040.pem", {false, RsaGen(2040, "rsa2040.pem")}},
      {"rsa2041.pem", {false, RsaGen(2041, "rsa2041.pem")}},
      {"rsa2047.pem", {false, RsaGen(2047, "rsa2047.pem")}},
      {"rsa4096.pem", {false, RsaGen(4096, "rsa4096.pem")}},
      {"bigexp.pem", {false, RsaGen(2048, "bigexp.pem", "-pkeyopt rsa_keygen_pubexp:4294967297")}},
      {"empty.pem", {false, ": > empty.pem"}},
      {"folder.pem", {false, "mkdir folder.pem"}},
      {"fifo.pem", {false, "mkfifo fifo.pem"}},
      {"zero.pem", {false, "ln -s /dev/zero zero.pem"}},
  };
  return recipes;
}

}  // namespace

// A function-local static, so the folder and its files are shared by every test and live until the
// program ends.
const KeyFixtures& KeyFixtures::Get() {
  static const KeyFixtures fixtures;
  return fixtures;
}

std::filesystem::path KeyFixtures::operator/(const std::string& name) const {
  const std::filesystem::path path = dir_ / name;
  const auto recipe = Recipes().find(name);
  // Names without a recipe, and files already present, come back as they are, so each recipe runs
  // at most once while its file stays.
  if (recipe == Recipes().end() || std::filesystem::exists(path)) return path;
  // The result is dropped; the call only makes sure rsa8.pem exists first. rsa8.pem's own flag is
  // false, so this goes one level deep.
  if (recipe->second.first) (void)(*this / "rsa8.pem");
  // "made" is printed only when both the cd and the recipe exit with status 0.
  const std::string out =
      RunCommand("cd " + ShellQuote(dir_.path().string()) + " && " + recipe->second.second + " && echo made");
  if (out.find("made") == std::string::npos) throw std::runtime_error("making the test key " + name + " failed");
  return path;
}

std::string OpensslModulus(const std::filesystem::path& keyFile) {
  // Stderr is dropped, so a file openssl cannot read as an RSA key gives output with no '=' and an
  // empty result.
  const std::string out = RunCommand("openssl rsa -in " + ShellQuote(keyFile.string()) + " -noout -modulus 2>/dev/null");
  const auto eq = out.find('=');
  if (eq == std::string::npos) return "";
  // The hex runs from after '=' to the first line end, so "Modulus=C0FF\n" gives "C0FF". With no
  // line end, npos makes substr take the rest.
  return out.substr(eq + 1, out.find_first_of("\r\n", eq) - eq - 1);
}

OpensslVerdict OpensslVerify(const TempDir& dir, std::span<const uint8_t> modulus, std::span<const uint8_t> exponent,
                             std::span<const uint8_t> signedBytes, std::span<const uint8_t> signature) {
  dir.WriteText("pub.conf", "asn1=SEQUENCE:pubkey\n[pubkey]\nn=INTEGER:0x" + Hex(modulus) + "\ne=INTEGER:0x" +
                                Hex(exponent) + "\n");
  dir.Write("signed.bin", signedBytes);
  dir.Write("sig.bin", signature);
  // The salt length is left open so the script can append 32 or 20. The input is h.bin, the digest
  // made below, and digest:sha256 names its algorithm.
  const std::string verify =
      "openssl pkeyutl -verify -pubin -inkey pub.pem -in h.bin -sigfile sig.bin -pkeyopt digest:sha256"
      " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:";
  // The && chain stops at the first failing build step, leaving neither marker. Inside the braces
  // each salt is tried on its own and echoes its marker only if it verifies. The final true keeps
  // the group from failing.
  const std::string script = "cd " + ShellQuote(dir.path().string()) +
                             " && openssl asn1parse -genconf pub.conf -out pub.der -noout"
                             " && openssl rsa -RSAPublicKey_in -inform DER -in pub.der -pubout -out pub.pem 2>/dev/null"
                             " && openssl dgst -sha256 -binary signed.bin > h.bin"
                             " && { " + verify + "32 >/dev/null 2>&1 && echo salt32; "
                             + verify + "20 >/dev/null 2>&1 && echo salt20; true; }";
  const std::string out = RunCommand(script);
  return {.salt32 = out.find("salt32") != std::string::npos, .salt20 = out.find("salt20") != std::string::npos};
}

}  // namespace tessaly::test
