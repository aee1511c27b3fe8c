#pragma once
// A list of text lines: the combo box's items, the memo's lines, or a plain
// in-memory list. Text is 8-bit, in the ANSI code page.

#include <string>
#include <vector>

class TStrings {
public:
    virtual ~TStrings() = default;
    virtual void Clear() = 0;
    virtual void Add(const std::string& line) = 0;
    virtual int Count() const = 0;
    virtual std::string Get(int index) const = 0;
};

// Lines held in memory.
class TStringList : public TStrings {
public:
    void Clear() override { lines_.clear(); }
    void Add(const std::string& line) override { lines_.push_back(line); }
    int Count() const override { return static_cast<int>(lines_.size()); }
    std::string Get(int index) const override { return lines_.at(static_cast<size_t>(index)); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};
