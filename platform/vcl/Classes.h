// The base classes of the framework: objects, components and their ownership, properties with side
// effects, method references for events, string lists, and the table through which a class publishes its
// fields and methods to the form reader.
#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/com/Errors.h"
#include "platform/vcl/DfmValue.h"

namespace vcl {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject &) = delete;
  TObject &operator=(const TObject &) = delete;
  virtual ~TObject();
  // The name of the object's class without namespaces, e.g. "TButton" or "TForm1".
  virtual std::string ClassName() const;
};

// The class name that TObject::ClassName gives for objects of a type (its name without namespaces).
std::string ClassNameOf(const std::type_info &type);
template <class T>
std::string ClassNameOf() {
  return ClassNameOf(typeid(T));
}

// The framework's errors.
class EStringListError : public com::Exception {
 public:
  using Exception::Exception;
};
class EComponentError : public com::Exception {
 public:
  using Exception::Exception;
};
// The silent exception: HandleException reports nothing for it.
class EAbort : public com::Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};
[[noreturn]] void Abort();

// A small set of enumeration values (TFontStyles, TBorderIcons ...): Set<E>{a, b}, s.Contains(a),
// s << a, s >> a.
template <class E>
class Set {
 public:
  constexpr Set() = default;
  constexpr Set(std::initializer_list<E> items) {
    for (E e : items) bits_ |= Bit(e);
  }
  constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr Set &operator<<(E e) {
    bits_ |= Bit(e);
    return *this;
  }
  constexpr Set &operator>>(E e) {
    bits_ &= ~Bit(e);
    return *this;
  }
  constexpr Set operator+(Set o) const { return FromBits(bits_ | o.bits_); }
  constexpr Set operator-(Set o) const { return FromBits(bits_ & ~o.bits_); }
  constexpr Set operator*(Set o) const { return FromBits(bits_ & o.bits_); }
  constexpr std::uint64_t Bits() const { return bits_; }
  static constexpr Set FromBits(std::uint64_t bits) {
    Set s;
    s.bits_ = bits;
    return s;
  }
  friend constexpr bool operator==(Set, Set) = default;

 private:
  static constexpr std::uint64_t Bit(E e) { return std::uint64_t{1} << static_cast<unsigned>(e); }
  std::uint64_t bits_ = 0;
};

// A property: reads and writes go through the owner's getter and setter, so that
// `x->Enabled = true`, `bool e = x->Enabled`, `if (x->Text == "")` run the setter's side effects.
// A property without a setter is read-only; writing it raises com::Exception.
template <class T>
class Property {
 public:
  using Getter = std::function<T()>;
  using Setter = std::function<void(const T &)>;

  Property(Getter get, Setter set = {}) : get_(std::move(get)), set_(std::move(set)) {}
  // Binds member functions of the owner: Property(this, &TTimer::GetEnabled, &TTimer::SetEnabled).
  template <class C, class G, class S>
  Property(C *self, G get, S set)
      : get_([self, get] { return (self->*get)(); }), set_([self, set](const T &v) { (self->*set)(v); }) {}
  template <class C, class G>
  Property(C *self, G get) : get_([self, get] { return (self->*get)(); }) {}

  Property(const Property &) = delete;

  T Get() const { return get_(); }
  void Set(const T &value) {
    if (!set_) throw com::Exception("Property is read-only");
    set_(value);
  }

  operator T() const { return Get(); }
  Property &operator=(const T &value) {
    Set(value);
    return *this;
  }
  // Copies the value between two properties (`a->Caption = b->Caption`).
  Property &operator=(const Property &other) {
    Set(other.Get());
    return *this;
  }

  // Pointer properties (Parent, MainForm) reach the object they point to.
  T operator->() const requires std::is_pointer_v<T> { return Get(); }
  // Event properties (TTimer::OnTimer) test whether a handler is assigned.
  explicit operator bool() const
      requires(!std::is_arithmetic_v<T> && !std::is_pointer_v<T> && std::is_constructible_v<bool, T>) {
    return static_cast<bool>(Get());
  }

  friend bool operator==(const Property &p, const T &v) { return p.Get() == v; }

  friend std::string operator+(const Property &a, const Property &b) requires std::same_as<T, std::string> {
    return a.Get() + b.Get();
  }
  friend std::string operator+(const Property &p,
                               const std::string &s) requires std::same_as<T, std::string> {
    return p.Get() + s;
  }
  friend std::string operator+(const std::string &s,
                               const Property &p) requires std::same_as<T, std::string> {
    return s + p.Get();
  }
  friend std::ostream &operator<<(std::ostream &os, const Property &p) { return os << p.Get(); }

 private:
  Getter get_;
  Setter set_;
};

// Events are method references.
using TNotifyEvent = std::function<void(class TObject *Sender)>;
using TCloseQueryEvent = std::function<void(TObject *Sender, bool &CanClose)>;

// Binds a method of an object, so that `timer->OnTimer = Method(this, &TForm1::DiscagemTimer);` works.
template <class Obj, class C, class R, class... A>
requires std::derived_from<Obj, C> std::function<R(A...)> Method(Obj *self, R (C::*fn)(A...)) {
  C *target = self;
  return [target, fn](A... args) -> R { return (target->*fn)(std::forward<A>(args)...); };
}

// Assigns a method handed over by the form reader to an event slot. An empty value clears the slot and
// succeeds; a method of another type leaves the slot as it is and fails.
template <class Fn>
bool AssignEvent(Fn &slot, const std::any &method) {
  if (!method.has_value()) {
    slot = nullptr;
    return true;
  }
  if (const Fn *fn = std::any_cast<Fn>(&method)) {
    slot = *fn;
    return true;
  }
  return false;
}
template <class Fn>
bool AssignEvent(Property<Fn> &slot, const std::any &method) {
  if (!method.has_value()) {
    slot = Fn();
    return true;
  }
  if (const Fn *fn = std::any_cast<Fn>(&method)) {
    slot = *fn;
    return true;
  }
  return false;
}

class TComponent;

// What a class publishes to the form reader: its component fields (by name, with their static type) and
// its methods (by name). A class fills it in DefinePublished:
//   t.Field("btnLimpar", btnLimpar);
//   t.Method("btnLimparClick", Method(this, &TForm1::btnLimparClick));
class PublishedTable {
 public:
  struct FieldEntry {
    std::string name;
    std::string className;                                  // of the field's static type
    std::function<TComponent *(TComponent *owner)> create;  // a new object of that type
    std::function<bool(TComponent *)> assign;               // stores a component of a compatible class
  };

  template <class T>
  requires std::derived_from<T, TComponent>
  void Field(std::string name, T *&field) {
    T **slot = &field;
    fields_.push_back(FieldEntry{std::move(name), ClassNameOf<T>(),
                                 [](TComponent *owner) -> TComponent * { return new T(owner); },
                                 [slot](TComponent *c) {
                                   T *typed = dynamic_cast<T *>(c);
                                   if (!typed) return false;
                                   *slot = typed;
                                   return true;
                                 }});
  }

  template <class R, class... A>
  void Method(std::string name, std::function<R(A...)> fn) {
    methods_.push_back({std::move(name), std::any(std::move(fn))});
  }

  const FieldEntry *FindField(std::string_view name) const;
  // The method published under a name (a std::function held in a std::any), or nullptr.
  const std::any *FindMethod(std::string_view name) const;

 private:
  std::vector<FieldEntry> fields_;
  std::vector<std::pair<std::string, std::any>> methods_;
};

enum TComponentStateItem { csLoading, csReading, csDestroying };
using TComponentState = Set<TComponentStateItem>;

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent *AOwner);
  // Deletes every component it owns, the last one first.
  ~TComponent() override;

  std::string Name;
  int Tag = 0;

  TComponent *Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  // The owned component at an index; an index out of range raises EComponentError.
  TComponent *Components(int Index) const;
  // The owned component of that name (letter case ignored, as names are), or nullptr.
  TComponent *FindComponent(std::string_view name) const;

  // Moves a component into this one's ownership (InsertComponent) or out of it (RemoveComponent).
  void InsertComponent(TComponent *component);
  void RemoveComponent(TComponent *component);
  // Deletes every owned component now.
  void DestroyComponents();

  TComponentState ComponentState() const { return state_; }
  bool IsLoading() const { return state_.Contains(csLoading); }

  // Called once the form reader has read every component of the description; ends the loading state.
  // Overrides call the base.
  virtual void Loaded();

  // The form reader's access to published properties and events. Each class answers for its own names
  // and calls its base for the rest. A value of the wrong kind, or an unknown name, answers false.
  // For events, an empty value clears the event and answers true for every name the class publishes.
  virtual bool SetPublishedProperty(std::string_view name, const DfmValue &value);
  virtual bool SetPublishedEvent(std::string_view name, const std::any &method);
  // The fields and methods that the class publishes to the reader of its own description.
  virtual void DefinePublished(PublishedTable &table);

  // The reader marks components while it reads them.
  void SetLoadingState(bool loading);

 private:
  TComponent *owner_ = nullptr;
  std::vector<TComponent *> components_;
  TComponentState state_;
};

// A list of strings. Indexes run from 0 to Count() - 1; an index out of range raises EStringListError.
class TStrings : public TObject {
 public:
  // Appends a string and answers its index. (A memo's lines take a text holding line breaks as one line
  // for each.)
  virtual int Add(const std::string &S);
  virtual void Clear() = 0;
  virtual int Count() const = 0;
  virtual std::string Strings(int Index) const = 0;
  virtual void Delete(int Index) = 0;
  virtual void Insert(int Index, const std::string &S) = 0;

  // Every line followed by a line break.
  virtual std::string Text() const;
  // Replaces the lines by those of a text; a final line break does not start another line.
  virtual void SetText(const std::string &text);

  int IndexOf(const std::string &S) const;
  void AddStrings(const TStrings &other);
  void Assign(const TStrings &other);

 protected:
  [[noreturn]] static void IndexError(int index);
};

class TStringList : public TStrings {
 public:
  void Clear() override { items_.clear(); }
  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Strings(int Index) const override;
  void Delete(int Index) override;
  void Insert(int Index, const std::string &S) override;

 private:
  std::vector<std::string> items_;
};

// Splits a text into lines at "\r\n", "\n" or "\r"; a final line break does not start another line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace vcl
