// The memo's lines: the lines of its view (LogView), which stores them and shows them. Line breaks of
// every convention ("\r\n", "\r", "\n") in an added text end a line.
#pragma once

#include <string>

#include "platform/vcl/Classes.h"

namespace vcl {

class LogView;
class TMemo;

class TMemoStrings final : public TStrings {
 public:
  explicit TMemoStrings(TMemo *memo) : memo_(memo) {}

  int Count() const override;
  std::string Strings(int Index) const override;
  int Add(const std::string &S) override;
  void Insert(int Index, const std::string &S) override;
  void Delete(int Index) override;
  void Clear() override;
  std::string Text() const override;
  void SetText(const std::string &text) override;

 private:
  LogView *View() const;

  TMemo *memo_;
};

}  // namespace vcl
