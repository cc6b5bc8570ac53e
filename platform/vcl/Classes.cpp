#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace vcl {

TObject::~TObject() = default;

std::string TObject::ClassName() const {
  return ClassNameOf(typeid(*this));
}

std::string ClassNameOf(const std::type_info &type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void *)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
  // Drop template arguments and namespaces: "quorvelLib_TLB::Tquorvel" is "Tquorvel".
  if (auto lt = name.find('<'); lt != std::string::npos) name.resize(lt);
  if (auto colons = name.rfind("::"); colons != std::string::npos) name.erase(0, colons + 2);
  return name;
}

void Abort() {
  throw EAbort();
}

// ---- PublishedTable

const PublishedTable::FieldEntry *PublishedTable::FindField(std::string_view name) const {
  for (const FieldEntry &f : fields_) {
    if (SameText(f.name, name)) return &f;
  }
  return nullptr;
}

const std::any *PublishedTable::FindMethod(std::string_view name) const {
  for (const auto &[n, m] : methods_) {
    if (SameText(n, name)) return &m;
  }
  return nullptr;
}

// ---- TComponent

TComponent::TComponent(TComponent *AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  state_ << csDestroying;
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
  // The last one first; a component may delete others it knows of, so look again every time.
  while (!components_.empty()) {
    TComponent *last = components_.back();
    components_.pop_back();
    last->owner_ = nullptr;
    delete last;
  }
}

TComponent *TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount()) {
    throw EComponentError("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return components_[static_cast<std::size_t>(Index)];
}

TComponent *TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  for (TComponent *c : components_) {
    if (SameText(c->Name, name)) return c;
  }
  return nullptr;
}

void TComponent::InsertComponent(TComponent *component) {
  if (!component || component->owner_ == this) return;
  if (component->owner_) component->owner_->RemoveComponent(component);
  components_.push_back(component);
  component->owner_ = this;
}

void TComponent::RemoveComponent(TComponent *component) {
  auto it = std::find(components_.begin(), components_.end(), component);
  if (it == components_.end()) return;
  components_.erase(it);
  component->owner_ = nullptr;
}

void TComponent::Loaded() {
  state_ >> csLoading;
}

void TComponent::SetLoadingState(bool loading) {
  if (loading) {
    state_ << csLoading << csReading;
  } else {
    state_ >> csReading;
  }
}

bool TComponent::SetPublishedProperty(std::string_view name, const DfmValue &value) {
  if (name == "Tag") {
    int v = 0;
    if (!value.AsInt(v)) return false;
    Tag = v;
    return true;
  }
  return false;
}

bool TComponent::SetPublishedEvent(std::string_view, const std::any &) {
  return false;
}

void TComponent::DefinePublished(PublishedTable &) {}

// ---- TStrings

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      lines.emplace_back(text.substr(start, i - start));
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = ++i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

int TStrings::Add(const std::string &S) {
  const int index = Count();
  Insert(index, S);
  return index;
}

std::string TStrings::Text() const {
  std::string text;
  const int n = Count();
  for (int i = 0; i < n; ++i) {
    text += Strings(i);
    text += '\n';
  }
  return text;
}

void TStrings::SetText(const std::string &text) {
  Clear();
  for (const std::string &line : SplitLines(text)) Add(line);
}

int TStrings::IndexOf(const std::string &S) const {
  const int n = Count();
  for (int i = 0; i < n; ++i) {
    if (Strings(i) == S) return i;
  }
  return -1;
}

void TStrings::AddStrings(const TStrings &other) {
  const int n = other.Count();
  for (int i = 0; i < n; ++i) Add(other.Strings(i));
}

void TStrings::Assign(const TStrings &other) {
  if (&other == this) return;
  Clear();
  AddStrings(other);
}

void TStrings::IndexError(int index) {
  throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

std::string TStringList::Strings(int Index) const {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  return items_[static_cast<std::size_t>(Index)];
}

void TStringList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  items_.erase(items_.begin() + Index);
}

void TStringList::Insert(int Index, const std::string &S) {
  if (Index < 0 || Index > Count()) IndexError(Index);
  items_.insert(items_.begin() + Index, S);
}

}  // namespace vcl
