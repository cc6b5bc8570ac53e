/*
 * Checks the base classes under the controls: who deletes whom, how components are found by name,
 * and how properties, method handlers, sets and string lists behave. Ownership and parenthood are
 * separate links, and deletion through either must take an object out of the other, or it would be
 * deleted twice. The tests observe this through small classes whose destructors write to a log
 * held by reference, so the log has to outlive them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace vcl {
namespace {

// A component that tells when it goes.
class Tracked : public TComponent {
 public:
  Tracked(TComponent *owner, std::string name, std::vector<std::string> &log) : TComponent(owner), log_(log) {
    Name = std::move(name);
  }
  // Name is still readable here because the TComponent part is destroyed after this body.
  ~Tracked() override { log_.push_back(Name); }

 private:
  std::vector<std::string> &log_;
};

class TrackedLabel : public TLabel {
 public:
  TrackedLabel(TComponent *owner, std::vector<std::string> &log) : TLabel(owner), log_(log) {}
  ~TrackedLabel() override { log_.push_back("label"); }

 private:
  std::vector<std::string> &log_;
};

TEST(ComponentTest, TheOwnerDeletesWhatItOwnsLastFirst) {
  std::vector<std::string> gone;
  {
    TComponent owner(nullptr);
    // Not leaked: passing the owner to the constructor hands the object over to it.
    new Tracked(&owner, "a", gone);
    new Tracked(&owner, "b", gone);
    new Tracked(&owner, "c", gone);
    EXPECT_EQ(owner.ComponentCount(), 3);
  }
  EXPECT_EQ(gone, (std::vector<std::string>{"c", "b", "a"}));
}

TEST(ComponentTest, AComponentDeletedByItselfLeavesItsOwner) {
  // Declared before owner so that it is destroyed after it: "b" still writes to the log when owner
  // goes at the end of the test.
  std::vector<std::string> gone;
  TComponent owner(nullptr);
  auto *a = new Tracked(&owner, "a", gone);
  new Tracked(&owner, "b", gone);
  delete a;
  ASSERT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(owner.Components(0)->Name, "b");
  EXPECT_EQ(owner.FindComponent("a"), nullptr);
}

TEST(ComponentTest, FindsComponentsByNameInAnyLetterCase) {
  std::vector<std::string> gone;
  TComponent owner(nullptr);
  auto *timer = new Tracked(&owner, "TimerDiscagem", gone);
  EXPECT_EQ(owner.FindComponent("timerdiscagem"), timer);
  // An empty name matches nothing.
  EXPECT_EQ(owner.FindComponent(""), nullptr);
  // With one component, 0 is the only valid index; both neighbours raise an error.
  EXPECT_THROW(owner.Components(1), EComponentError);
  EXPECT_THROW(owner.Components(-1), EComponentError);
}

TEST(ComponentTest, ClassNameIsTheClassWithoutNamespaces) {
  TComponent c(nullptr);
  TButton b(nullptr);
  EXPECT_EQ(c.ClassName(), "TComponent");
  EXPECT_EQ(b.ClassName(), "TButton");
  EXPECT_EQ(ClassNameOf<TMemo>(), "TMemo");
}

TEST(ControlTest, AWindowedControlDeletesTheControlsItHolds) {
  std::vector<std::string> gone;
  TComponent owner(nullptr);
  auto *box = new TGroupBox(&owner);
  auto *label = new TrackedLabel(&owner, gone);
  // The label now has two links: owner owns it, and box holds it as its parent.
  label->Parent = box;
  EXPECT_EQ(box->ControlCount(), 1);
  delete box;
  // A single entry shows that the label was deleted once.
  EXPECT_EQ(gone, std::vector<std::string>{"label"});
  EXPECT_EQ(owner.ComponentCount(), 0);  // the label left its owner as it went
}

TEST(ControlTest, AControlCannotHoldItself) {
  TGroupBox outer(nullptr);
  // Has no owner; once its Parent is set, outer deletes it.
  auto *inner = new TGroupBox(nullptr);
  inner->Parent = &outer;
  // This would close a loop, outer in inner in outer, so the check has to follow the chain of
  // parents and not just compare the two controls.
  EXPECT_THROW(outer.Parent = inner, EComponentError);
  EXPECT_THROW(outer.Parent = &outer, EComponentError);
}

TEST(PropertyTest, ReadsAndWritesGoThroughTheOwner) {
  TEdit edit(nullptr);
  edit.Text = "0";
  std::string s = edit.Text;
  EXPECT_EQ(s, "0");
  EXPECT_TRUE(edit.Text == "0");
  EXPECT_FALSE(edit.Text == "");
  EXPECT_EQ("<" + edit.Text + ">", "<0>");
  TEdit other(nullptr);
  // Assigning one property to another passes the value through the getter of one and the setter of
  // the other.
  other.Text = edit.Text;
  EXPECT_EQ(other.Text.Get(), "0");
  edit.Width = 57;
  int w = edit.Width;
  EXPECT_EQ(w, 57);
  EXPECT_EQ(edit.Width + 1, 58);
}

TEST(PropertyTest, ReadOnlyPropertiesRefuseWrites) {
  // Built with a getter only; a write still compiles and fails when it runs.
  Property<int> fixed([] { return 4; });
  EXPECT_EQ(fixed, 4);
  EXPECT_THROW(fixed = 5, com::Exception);
}

TEST(MethodTest, BindsAMethodOfADerivedObject) {
  struct Base {
    int calls = 0;
    void Handler(TObject *) { ++calls; }
  };
  struct Derived : Base {};
  Derived d;
  // &Base::Handler is a pointer to a member of Base while the object is a Derived, so Method has
  // to accept two different classes.
  TNotifyEvent e = Method(&d, &Base::Handler);
  e(nullptr);
  EXPECT_EQ(d.calls, 1);
}

TEST(SetTest, HoldsItsElements) {
  TFontStyles s{fsBold};
  s << fsItalic;
  EXPECT_TRUE(s.Contains(fsBold));
  EXPECT_TRUE(s.Contains(fsItalic));
  s >> fsBold;
  EXPECT_EQ(s, TFontStyles{fsItalic});
  EXPECT_TRUE(TFontStyles().Empty());
}

TEST(StringListTest, IndexesOutOfRangeRaiseTheListError) {
  TStringList list;
  list.Add("a");
  try {
    list.Strings(1);
    FAIL();
  } catch (const EStringListError &e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (1)");
  }
  EXPECT_THROW(list.Delete(-1), EStringListError);
  EXPECT_THROW(list.Insert(2, "x"), EStringListError);
  // Replaces the list. Both "\r\n" and "\n" end a line, the empty line is kept and the final break
  // adds no item: "x", "y", "", "z" make 4. Text writes each line back with "\n".
  list.SetText("x\r\ny\n\nz\n");
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Strings(2), "");
  EXPECT_EQ(list.Text(), "x\ny\n\nz\n");
  EXPECT_EQ(list.IndexOf("z"), 3);
}

}  // namespace
}  // namespace vcl
