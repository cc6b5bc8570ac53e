/*
 * Carries a form from construction through reading, showing and closing to destruction, and gives
 * the application its message boxes and error reports. CreateForm constructs the form, then
 * FinishCreateForm reads its description, runs OnCreate, settles the main form and shows it.
 * Closing goes through CloseQuery, whether the program, the window system or the end of the
 * session asks. Event handlers called from the toolkit or a destructor have their exceptions sent
 * to HandleException, which turns them into a report. AllForms and mainForm_ are shared state that
 * the constructor, FinishCreateForm and the destructor keep in step.
 */
#include "platform/vcl/Forms.h"

#include <algorithm>
#include <clocale>
#include <filesystem>

#include "platform/com/ClassRegistry.h"
#include "platform/shell/Shell.h"
#include "platform/timing/Clock.h"
#include "platform/vcl/FormReader.h"

namespace vcl {

// Every form alive, in the order of their making (shared with qt/Forms.cpp).
std::vector<TForm *> &AllForms() {
  // A function-local static is built at its first use, so the list is ready even for a form made
  // during static initialisation.
  static std::vector<TForm *> forms;
  return forms;
}

namespace {

TApplication theApplication(nullptr);

}  // namespace

TApplication *Application = &theApplication;

std::string ErrorReportText(const std::string &message) {
  std::string text = message;
  // "Falha" becomes "Falha.", "Pronto!" stays as it is because '!' is 33 and '.' is 46, and
  // "Sair?" becomes "Sair?." because '?' is 63. The cast makes the trailing byte of a UTF-8 letter
  // count as above 127, not as negative where char is signed.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

void ShowMessage(const std::string &Msg) {
  Application->ShowMessageDialog(Msg);
}

// ---- TForm

TForm::TForm(TComponent *AOwner)
    : TWinControl(AOwner),
      Caption([this] { return caption_; },
              [this](const std::string &v) {
                caption_ = v;
                ApplyCaption();
              }),
      ClientWidth([this] { return Width.Get(); }, [this](const int &v) { Width = v; }),
      ClientHeight([this] { return Height.Get(); }, [this](const int &v) { Height = v; }),
      BorderStyle([this] { return borderStyle_; },
                  [this](const TFormBorderStyle &v) {
                    borderStyle_ = v;
                    ApplyWindowFlags();
                  }),
      BorderIcons([this] { return borderIcons_; },
                  [this](const TBorderIcons &v) {
                    borderIcons_ = v;
                    ApplyWindowFlags();
                  }),
      Position([this] { return position_; }, [this](const TPosition &v) { position_ = v; }) {
  AllForms().push_back(this);
  Visible = false;
  ParentFont = false;
  SetBounds(0, 0, 320, 240);
  CreateWindowWidget();
  Color = clBtnFace;
  ApplyWindowFlags();
}

TForm::~TForm() {
  // OnDestroy runs while the form is still listed and has its window. Its exception is caught here
  // because one leaving a destructor would end the program.
  if (OnDestroy) {
    try {
      OnDestroy(this);
    } catch (...) {
      Application->HandleException(this);
    }
  }
  if (Application->mainForm_ == this) Application->mainForm_ = nullptr;
  std::erase(AllForms(), this);
  DetachWindowWidget();
}

void TForm::Show() {
  Visible = true;
}

bool TForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TForm::Close() {
  if (!CloseQuery()) return;
  Visible = false;
  Closed();
}

bool TForm::HandleCloseRequest() {
  // Starts as a refusal, and an exception from the handler also refuses: unlike Close, this is
  // called by the toolkit's window, which must get an answer and not an exception.
  bool canClose = false;
  try {
    canClose = CloseQuery();
  } catch (...) {
    Application->HandleException(this);
    return false;
  }
  if (canClose) {
    SetVisibleFlag(false);
    Closed();
  }
  return canClose;
}

void TForm::Closed() {
  // Closing another form only hides it; it is not deleted and can be shown again.
  if (Application->mainForm_ == this) Application->Terminate();
}

bool TForm::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  int i = 0;
  bool b = false;
  if (name == "Caption") {
    std::string s;
    if (!value.AsString(s)) return false;
    Caption = s;
    return true;
  }
  // ClientWidth and ClientHeight pass straight to Width and Height, so client size and form size
  // are the same numbers here.
  if (name == "ClientWidth" && value.AsInt(i)) return ClientWidth = i, true;
  if (name == "ClientHeight" && value.AsInt(i)) return ClientHeight = i, true;
  if (name == "BorderStyle") {
    // The names must stand in the order of TFormBorderStyle, because the position is cast to it:
    // "bsDialog" gives 3. The same holds for BorderIcons and Position below.
    if (!value.AsChoice({"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"},
                        i)) {
      return false;
    }
    BorderStyle = static_cast<TFormBorderStyle>(i);
    return true;
  }
  if (name == "BorderIcons") {
    std::uint64_t bits = 0;
    if (!value.AsSetOf({"biSystemMenu", "biMinimize", "biMaximize", "biHelp"}, bits)) return false;
    BorderIcons = TBorderIcons::FromBits(bits);
    return true;
  }
  if (name == "Position") {
    if (!value.AsChoice({"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly", "poScreenCenter",
                         "poDesktopCenter", "poMainFormCenter", "poOwnerFormCenter"},
                        i)) {
      return false;
    }
    Position = static_cast<TPosition>(i);
    return true;
  }
  if (name == "AutoScroll") return value.AsBool(AutoScroll);
  if (name == "PixelsPerInch" && value.AsInt(i) && i > 0) return PixelsPerInch = i, true;
  if (name == "TextHeight") return value.AsInt(TextHeight);
  // These are checked to be booleans and then dropped, so descriptions that contain them still
  // load.
  if ((name == "OldCreateOrder" || name == "Scaled" || name == "KeyPreview") && value.AsBool(b)) return true;
  // Only the normal value is accepted. Another one answers false, which the form reader raises as
  // an error instead of ignoring the setting.
  if (name == "FormStyle") return value.AsChoice({"fsNormal"}, i);
  if (name == "WindowState") return value.AsChoice({"wsNormal"}, i);
  return TWinControl::SetPublishedProperty(name, value);
}

bool TForm::SetPublishedEvent(std::string_view name, const std::any &method) {
  if (name == "OnCreate") return AssignEvent(OnCreate, method);
  if (name == "OnCloseQuery") return AssignEvent(OnCloseQuery, method);
  if (name == "OnShow") return AssignEvent(OnShow, method);
  if (name == "OnDestroy") return AssignEvent(OnDestroy, method);
  return TWinControl::SetPublishedEvent(name, method);
}

void TForm::Loaded() {
  // The reader calls this after Loaded of the components on the form, so the tab order is worked
  // out with all of them present.
  TWinControl::Loaded();
  UpdateTabOrder();
  ApplyWindowFlags();
  ApplyBounds();
}

void TForm::InitInheritedComponent() {
  const std::string cls = ClassName();
  const std::optional<std::string> text = FindFormResource(cls);
  if (!text) {
    // A plain TForm needs no description and keeps the constructor's settings.
    if (cls == "TForm") return;
    throw EResNotFound("Resource " + cls + " not found");
  }
  ReadComponentRes(*this, *text);
}

void TForm::DoCreate() {
  if (!OnCreate) return;
  try {
    OnCreate(this);
  } catch (...) {
    Application->HandleException(this);
  }
}

// ---- TApplication

void TApplication::FinishCreateForm(TForm *form) {
  ConnectSession();
  // An error in reading goes on to CreateForm, which deletes the form before it can become the
  // main form. An error in OnCreate is reported inside DoCreate, so the form is still kept and
  // shown.
  form->InitInheritedComponent();
  form->DoCreate();
  if (!mainForm_) mainForm_ = form;
  if (form == mainForm_ || form->Visible) {
    // The description may already have set Visible; turning it off first makes Show a real change
    // from false to true.
    form->Visible = false;
    form->Show();
  }
}

void TApplication::ResetForTests() {
  mainForm_ = nullptr;
  terminated_ = false;
}

bool TApplication::QueryEndSession() {
  // The forms are gathered first because an OnCloseQuery handler may create a form and so change
  // AllForms() during the loop. The main form is asked first, even when hidden. The first refusal
  // or exception ends the questions, and no form is closed here.
  std::vector<TForm *> forms;
  if (mainForm_) forms.push_back(mainForm_);
  for (TForm *f : AllForms()) {
    if (f != mainForm_ && f->Visible) forms.push_back(f);
  }
  for (TForm *f : forms) {
    try {
      if (!f->CloseQuery()) return false;
    } catch (...) {
      HandleException(f);
      return false;
    }
  }
  return true;
}

void TApplication::SetDialogHook(DialogHook hook) {
  dialogHook_ = std::move(hook);
}

int TApplication::MessageBox(const std::string &Text, const std::string &Caption, int Flags) {
  DialogRequest r;
  r.kind = DialogKind::Box;
  r.text = Text;
  r.title = Caption;
  // Each group of flags has its own four bits. MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is
  // 0x124: buttons 4, icon bits 0x20, and default button 1, the second one.
  r.buttons = Flags & 0x0F;
  r.defaultButton = (Flags >> 8) & 0x0F;
  switch (Flags & 0xF0) {
    case MB_ICONHAND:
      r.icon = DialogIcon::Stop;
      break;
    case MB_ICONQUESTION:
      r.icon = DialogIcon::Question;
      break;
    case MB_ICONEXCLAMATION:
      r.icon = DialogIcon::Warning;
      break;
    case MB_ICONASTERISK:
      r.icon = DialogIcon::Information;
      break;
    default:
      r.icon = DialogIcon::None;
      break;
  }
  return ShowDialog(r);
}

void TApplication::ShowMessageDialog(const std::string &Msg) {
  DialogRequest r;
  r.kind = DialogKind::Message;
  r.text = Msg;
  r.title = Title;
  ShowDialog(r);
}

void TApplication::ShowException(const std::exception &E) {
  DialogRequest r;
  r.kind = DialogKind::Error;
  r.text = ErrorReportText(E.what());
  r.title = Title;
  r.icon = DialogIcon::Stop;
  ShowDialog(r);
}

void TApplication::HandleException(TObject *Sender) {
  const std::exception_ptr current = std::current_exception();
  if (!current) return;
  // The report itself must not throw back into the toolkit's event dispatch.
  try {
    // The inner try rethrows the exception to sort it by type; the outer one swallows whatever
    // OnException or the dialog throws. EAbort is caught first because the first matching handler
    // wins.
    try {
      std::rethrow_exception(current);
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
      if (OnException) {
        OnException(Sender, e);
      } else {
        ShowException(e);
      }
    } catch (...) {
      // OnException takes a std::exception, so a thrown value of another type is reported through
      // this substitute.
      const com::Exception e("Unknown exception");
      if (OnException) {
        OnException(Sender, e);
      } else {
        ShowException(e);
      }
    }
  } catch (...) {
  }
}

}  // namespace vcl
