// make-card: the bytes of the card files it writes, its length checks, and
// the committed sample card.

#include "common/TextCodec.h"
#include "support/RunProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// MAKE_CARD_PATH is the tool's path, supplied by the build.
const std::string kMakeCard = MAKE_CARD_PATH;

// UTF-16LE bytes back to UTF-8.
std::string Utf16LeToUtf8(const std::string& bytes) {
    return text::Utf16ToUtf8(text::DecodeUtf16Le(bytes));
}

std::string Pad(const std::string& utf8, std::size_t spaces) {
    return utf8 + std::string(spaces, ' ');
}

const std::vector<std::string> kSmallCard = {
    "--name",   "张三",      "--gender",     "1",    "--nation",          "01", "--birth",
    "19800101", "--address", "北京市东城区", "--id", "11010119800101001X"};

struct FieldCase {
    const char* name;
    // offset counts bytes and chars counts UTF-16 units of two bytes each, so a field spans 2 *
    // chars bytes.
    std::size_t offset; // bytes
    std::size_t chars;
    std::string text; // UTF-8, padding included
};

// The fields sit back to back: Name is bytes 0 to 29 (15 units), Gender 30, Nation 32 to 35, Birth
// 36 to 51, Address 52 to 121 and IdNumber 122 to 157. The blank fields follow, ending with
// Reserved at 220 + 36 = 256, the card's size. Each text is padded with spaces to its width, e.g.
// two name characters plus 13 spaces.
const FieldCase kFields[] = {
    {"Name", 0, 15, Pad("张三", 13)},
    {"Gender", 30, 1, "1"},
    {"Nation", 32, 2, "01"},
    {"Birth", 36, 8, "19800101"},
    {"Address", 52, 35, Pad("北京市东城区", 29)},
    {"IdNumber", 122, 18, "11010119800101001X"},
    {"AuthorityBlank", 158, 15, Pad("", 15)},
    {"ValidFromBlank", 188, 8, Pad("", 8)},
    {"ValidToBlank", 204, 8, Pad("", 8)},
    {"Reserved", 220, 18, Pad("", 18)},
};

// Prints only the row's name, so a failing row is named briefly in the test output.
void PrintTo(const FieldCase& row, std::ostream* os) {
    *os << row.name;
}

class MakeCardFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(MakeCardFieldTest, FieldAtItsOffset) {
    const FieldCase& row = GetParam();
    TempDir dir;
    std::vector<std::string> args = kSmallCard;
    args.insert(args.end(), {"--out", dir.File("card.wz")});
    const ProcessResult run = RunProcess(kMakeCard, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string bytes = ReadFile(dir.File("card.wz"));
    ASSERT_EQ(bytes.size(), 256u);
    // The field's 2 * chars bytes are decoded and compared with their padding, so a value written
    // at the wrong offset or width fails.
    EXPECT_EQ(Utf16LeToUtf8(bytes.substr(row.offset, 2 * row.chars)), row.text);
}

INSTANTIATE_TEST_SUITE_P(SmallCard, MakeCardFieldTest, ::testing::ValuesIn(kFields), RowName());

// Little-endian, no byte-order mark, spaces as 20 00; standard output and
// --out give the same bytes; --short stops after the identity-card number.
TEST(MakeCardTest, RawBytesAndOutputs) {
    TempDir dir;
    std::vector<std::string> args = kSmallCard;
    args.insert(args.end(), {"--out", dir.File("card.wz")});
    ASSERT_EQ(RunProcess(kMakeCard, args).exitCode, 0);
    const std::string file = ReadFile(dir.File("card.wz"));
    EXPECT_EQ(Hex(file.substr(0, 8)), "20 5F 09 4E 20 00 20 00"); // 张 U+5F20, 三 U+4E09
    // Bytes 28 to 33 straddle three fields: the name's last padding space, the gender, and the
    // nation's first digit.
    EXPECT_EQ(Hex(file.substr(28, 6)), "20 00 31 00 30 00");      // pad, "1", "0"

    const ProcessResult toStdout = RunProcess(kMakeCard, kSmallCard);
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
    EXPECT_EQ(Hex(toStdout.out), Hex(file));

    std::vector<std::string> shortArgs = kSmallCard;
    shortArgs.push_back("--short");
    const ProcessResult shortCard = RunProcess(kMakeCard, shortArgs);
    EXPECT_EQ(shortCard.exitCode, 0) << shortCard.err;
    // 158 is where IdNumber ends (122 + 2 * 18), so the short card keeps every field up to the
    // number.
    EXPECT_EQ(Hex(shortCard.out), Hex(file.substr(0, 158)));
}

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string errContains; // empty: standard error must be empty
};

// Limits count characters, not bytes. Fifteen CJK characters fit the 15-unit name although they
// take 45 UTF-8 bytes, and a sixteenth is refused. Exit 1 marks a rejected value and 2 a
// command-line error.
const ArgsCase kArgs[] = {
    {"FullWidthFieldsFit",
     {"--name", "一二三四五六七八九十一二三四五", "--address", std::string(35, 'a'), "--id",
      std::string(18, '9'), "--authority", "一二三四五六七八九十一二三四五"},
     0,
     ""},
    {"NameTooLong", {"--name", "一二三四五六七八九十一二三四五六"}, 1, "--name"},
    {"GenderTooLong", {"--gender", "12"}, 1, "at most 1"},
    {"AddressTooLong", {"--address", std::string(36, 'a')}, 1, "at most 35"},
    {"IdTooLong", {"--id", "110101198001010010X"}, 1, "--id"},
    {"NotUtf8", {"--name", "\xE5\xBC"}, 1, "UTF-8"},
    {"UnknownOption", {"--colour", "red"}, 2, "--colour"},
    {"MissingValue", {"--name"}, 2, "needs a value"},
};

void PrintTo(const ArgsCase& row, std::ostream* os) {
    *os << row.name;
}

class MakeCardArgsTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(MakeCardArgsTest, ExitAndMessage) {
    const ArgsCase& row = GetParam();
    TempDir dir;
    // --out comes first and the row's options after it, so every accepted row writes the temp
    // file.
    std::vector<std::string> args = {"--out", dir.File("card.wz")};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ProcessResult run = RunProcess(kMakeCard, args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    EXPECT_EQ(run.out, "");
    if (row.errContains.empty()) {
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(ReadFile(dir.File("card.wz")).size(), 256u);
    } else {
        EXPECT_NE(run.err.find(row.errContains), std::string::npos)
            << "standard error: " << run.err;
        // A refused card leaves no file behind, not even an empty one.
        EXPECT_FALSE(FileExists(dir.File("card.wz")));
    }
}

INSTANTIATE_TEST_SUITE_P(Args, MakeCardArgsTest, ::testing::ValuesIn(kArgs), RowName());

// The committed sample card is what make-card makes from sample-card.args,
// and the build put a copy of it next to the library.
TEST(MakeCardTest, SampleCardMatchesItsArguments) {
    std::vector<std::string> args;
    std::ifstream list(SAMPLE_CARD_ARGS_PATH);
    // Each line is one argument, taken as it stands; blank lines are skipped.
    for (std::string line; std::getline(list, line);)
        if (!line.empty())
            args.push_back(line);
    ASSERT_FALSE(args.empty()) << SAMPLE_CARD_ARGS_PATH;

    const ProcessResult run = RunProcess(kMakeCard, args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string committed = ReadFile(SAMPLE_CARD_SOURCE_PATH);
    // Three copies must be byte for byte equal: the committed card, the tool's output from the
    // listed arguments, and the copy at SAMPLE_CARD_PATH.
    EXPECT_EQ(Hex(committed), Hex(run.out)) << "rebuild it with the target regenerate-sample-card";
    EXPECT_EQ(Hex(ReadFile(SAMPLE_CARD_PATH)), Hex(committed));
    // The first 30 bytes are the name field.
    EXPECT_EQ(Utf16LeToUtf8(committed.substr(0, 30)), Pad("张三", 13));
}

} // namespace
