#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An INI file held in memory. Reads follow the settings' value rules;
// writes change only the line of the key written (or add it), so every
// other line of the file stays byte for byte. Section and key names match
// without regard to letter case; lines starting with ";" or "#" are
// comments; a value in matching quotes loses them; the first of duplicate
// keys counts.
class TIniFile {
public:
    // Reads the file now; a missing or unreadable file is an empty one.
    explicit TIniFile(std::string fileName);

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);
    void WriteBool(std::string_view section, std::string_view key, bool value);

    // Stores the text in the file, all at once. Throws std::runtime_error
    // naming the file when it cannot be written.
    void UpdateFile() const;

    const std::string& FileName() const { return fileName_; }

    // Integer rule: decimal with an optional sign, or hexadecimal after
    // "0x", "0X" or "$"; anything else is no number.
    static std::optional<int> ParseInteger(std::string_view value);

    // Whether ReadString gives `value` back as WriteString stored it: one
    // line, at most the 2,047 bytes a read keeps, no blank or control
    // character at either end, not enclosed in quotes (a read strips them).
    static bool ReadsBackAsWritten(std::string_view value);

private:
    struct Line {
        std::string text; // without its line ending
        std::string ending;
    };
    struct Location {
        size_t sectionLine;
        std::optional<size_t> keyLine;
        size_t lastLineOfSection;
    };

    std::optional<Location> Find(std::string_view section, std::string_view key) const;
    std::optional<std::string> RawValue(std::string_view section, std::string_view key) const;

    std::string fileName_;
    std::vector<Line> lines_;
    std::string newLine_ = "\r\n";
};
