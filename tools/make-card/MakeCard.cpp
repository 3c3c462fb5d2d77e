// make-card: writes the text of an identity card in the wz.txt layout that
// the scanner library produces, so the simulated scanner (TERMB_SIM_CARD) and
// the tests have cards to read.
//
// Layout: UTF-16 little-endian, no byte-order mark, fixed-width fields padded
// on the right with spaces, back to back from byte 0:
//
//   field        option         chars  bytes  offset
//   name         --name           15     30       0
//   gender code  --gender          1      2      30
//   nation code  --nation          2      4      32
//   birth date   --birth           8     16      36
//   address      --address        35     70      52
//   ID number    --id             18     36     122
//   authority    --authority      15     30     158
//   valid from   --valid-from      8     16     188
//   valid to     --valid-to        8     16     204
//   reserved     (spaces)         18     36     220
//                                total  256
//
// The host reads only the first six fields (bytes 0 to 157); the rest is
// written as a real reader writes it and can be left out with --short.

#include "common/TextCodec.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Field {
    const char* option; // without the leading "--"
    const char* label;
    std::size_t width; // in UTF-16 units
    bool head;         // one of the six fields the host reads
    std::string value; // UTF-8, as given
};

constexpr std::size_t kReservedWidth = 18;

std::vector<Field> MakeFields() {
    return {
        {"name", "name", 15, true, {}},
        {"gender", "gender code", 1, true, {}},
        {"nation", "nation code", 2, true, {}},
        {"birth", "birth date", 8, true, {}},
        {"address", "address", 35, true, {}},
        {"id", "identity-card number", 18, true, {}},
        {"authority", "issuing authority", 15, false, {}},
        {"valid-from", "start of validity", 8, false, {}},
        {"valid-to", "end of validity", 8, false, {}},
    };
}

const char* const kUsage =
    R"(Usage: make-card [OPTIONS]
Writes an identity card's text in the wz.txt layout of the card scanner:
UTF-16 little-endian without byte-order mark, each field padded on the
right with spaces to its fixed width.

Fields (UTF-8 arguments; an omitted field is left blank):
  --name TEXT         name, at most 15 characters          (bytes 0-29)
  --gender CODE       gender code, 1 character: 1 male, 2 female (30-31)
  --nation CODE       nation code, 2 characters, e.g. 01   (bytes 32-35)
  --birth YYYYMMDD    birth date, 8 characters             (bytes 36-51)
  --address TEXT      address, at most 35 characters       (bytes 52-121)
  --id NUMBER         identity-card number, 18 characters  (bytes 122-157)
  --authority TEXT    issuing authority, at most 15 chars  (bytes 158-187)
  --valid-from DATE   start of validity, 8 characters      (bytes 188-203)
  --valid-to DATE     end of validity, 8 characters        (bytes 204-219)
After these come 18 reserved characters of spaces (bytes 220-255).

Options:
  --short             stop after the identity-card number (158 bytes)
  --out FILE          write to FILE instead of standard output ("-" is
                      standard output); standard output must not be a
                      terminal
  --help              show this help and exit

Field contents are not checked, only their length, so malformed cards
(a gender code "x", a nation code "99") can be made on purpose. Lengths
count UTF-16 units: a character outside the Basic Multilingual Plane
takes two.

Exit status: 0 written; 1 a field is too long or not UTF-8, or the output
cannot be written; 2 wrong usage.

Example:
  make-card --name 张三 --gender 1 --nation 01 --birth 19800101 \
            --address "北京市东城区和平里示例路8号" --id 11010119800101001X \
            --out card.wz
)";

int UsageError(const std::string& message) {
    std::cerr << "make-card: " << message << "\n"
              << "Try 'make-card --help' for more information.\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<Field> fields = MakeFields();
    std::optional<std::string> outPath;
    bool shortCard = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--short") {
            shortCard = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0)
            return UsageError("unexpected argument '" + arg + "'");
        std::string name = arg.substr(2);
        std::optional<std::string> value;
        if (const std::size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        Field* field = nullptr;
        for (Field& f : fields)
            if (name == f.option)
                field = &f;
        if (field == nullptr && name != "out")
            return UsageError("unknown option '--" + name + "'");
        if (!value) {
            if (i + 1 >= argc)
                return UsageError("option '--" + name + "' needs a value");
            value = argv[++i];
        }
        if (field != nullptr)
            field->value = *value;
        else
            outPath = *value;
    }

    std::string bytes;
    for (const Field& f : fields) {
        if (shortCard && !f.head)
            break;
        // The decoder gives empty text for anything that is not UTF-8.
        const std::u16string text = text::DecodeUtf8Request(f.value);
        if (text.empty() && !f.value.empty()) {
            std::cerr << "make-card: --" << f.option << ": the " << f.label
                      << " is not valid UTF-8\n";
            return 1;
        }
        if (text.size() > f.width) {
            std::cerr << "make-card: --" << f.option << ": the " << f.label << " '" << f.value
                      << "' is " << text.size() << " characters long; the field holds at most "
                      << f.width << "\n";
            return 1;
        }
        bytes += text::EncodeUtf16Le(text);
        bytes += text::EncodeUtf16Le(std::u16string(f.width - text.size(), u' '));
    }
    if (!shortCard)
        bytes += text::EncodeUtf16Le(std::u16string(kReservedWidth, u' '));

    if (!outPath || *outPath == "-") {
        if (::isatty(STDOUT_FILENO)) {
            std::cerr << "make-card: refusing to write a binary card to a terminal; "
                         "use --out FILE or redirect standard output\n";
            return 1;
        }
        std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::cout.flush();
        if (!std::cout) {
            std::cerr << "make-card: cannot write to standard output\n";
            return 1;
        }
        return 0;
    }

    std::ofstream out(*outPath, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (out)
        out.close();
    if (!out) {
        std::cerr << "make-card: cannot write '" << *outPath << "': " << std::strerror(errno)
                  << "\n";
        return 1;
    }
    return 0;
}
