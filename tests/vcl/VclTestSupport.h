// What the framework's tests share: a fixture that answers every modal box through the dialog hook and
// records what the user would have seen, and records the errors that reach the framework's report.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/Forms.h"

namespace vcl::test {

struct ReportedError {
  TObject *sender;
  std::string message;
};

class VclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    Application->ResetForTests();
    Application->SetDialogHook([this](const DialogRequest &r) {
      dialogs.push_back(r);
      return dialogAnswer;
    });
  }
  void TearDown() override {
    Application->SetDialogHook(nullptr);
    Application->OnException = nullptr;
    Application->ResetForTests();
  }

  // Routes errors of handlers to `errors` instead of the error box.
  void RecordErrors() {
    Application->OnException = [this](TObject *sender, const std::exception &e) {
      errors.push_back({sender, e.what()});
    };
  }

  std::vector<DialogRequest> dialogs;
  std::vector<ReportedError> errors;
  int dialogAnswer = IDOK;
};

}  // namespace vcl::test
