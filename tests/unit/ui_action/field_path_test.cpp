// PathValue and validateFieldAccess: the walk and every refusal.
#include <gtest/gtest.h>

#include <string>

#include "test_records.hpp"
#include "ui/action/context.hpp"
#include "ui/action/reflect.hpp"

namespace varlo::ui::testing {
namespace {

// Pairs a path with the exact message PathValue must return for it.
struct PathCase {
  std::string path;
  std::string error;  // "" when the path resolves
};

class PathRefusal : public ::testing::TestWithParam<PathCase> {};

// Each path is resolved against a fresh Order and must fail with exactly the listed message.
TEST_P(PathRefusal, Message) {
  const PathCase& c = GetParam();
  Order order;
  order.PartyID = "abc";
  auto ref = PathValue(RefOf(order), c.path);
  ASSERT_FALSE(ref) << c.path;
  EXPECT_EQ(ref.error().message, c.error);
}

// Syntax refusals carry the "unsafe field access:" prefix. The fragments match without regard to
// case and are tried in a fixed order (os., exec., syscall., runtime., unsafe., reflect., __).
// Parts are counted from 0, and field names match case-sensitively. An index below 0 or above
// 10000 is out of bounds, while growing a list to index 1001 is refused, although 1000 works
// below. A null Main reports the rest of the path only when the next part is a plain name.
INSTANTIATE_TEST_SUITE_P(
    Refusals, PathRefusal,
    ::testing::Values(
        PathCase{std::string(257, 'a'), "unsafe field access: field path too long: 257 characters"},
        PathCase{"Os.X", "unsafe field access: potentially unsafe field path: contains 'os.'"},
        PathCase{"a.eXeC.b", "unsafe field access: potentially unsafe field path: contains 'exec.'"},
        PathCase{"Syscall.X", "unsafe field access: potentially unsafe field path: contains 'syscall.'"},
        PathCase{"runtime.X", "unsafe field access: potentially unsafe field path: contains 'runtime.'"},
        PathCase{"UNSAFE.X", "unsafe field access: potentially unsafe field path: contains 'unsafe.'"},
        PathCase{"reflect.X", "unsafe field access: potentially unsafe field path: contains 'reflect.'"},
        PathCase{"A__B", "unsafe field access: potentially unsafe field path: contains '__'"},
        // the first fragment in the fixed order wins, wherever it stands
        PathCase{"__reflect.os.", "unsafe field access: potentially unsafe field path: contains 'os.'"},
        PathCase{"", "unsafe field access: invalid field name: "},
        PathCase{"PartyID.", "unsafe field access: invalid field name: "},
        PathCase{"9Lives", "unsafe field access: invalid field name: 9Lives"},
        PathCase{"Items[1", "unsafe field access: invalid field name: Items[1"},
        PathCase{"It-ems", "unsafe field access: invalid field name: It-ems"},
        PathCase{"1tems[0]", "unsafe field access: invalid field name in slice notation: 1tems"},
        PathCase{"Nope", "field 'Nope' not found at part 0"},
        PathCase{"partyid", "field 'partyid' not found at part 0"},
        PathCase{"PartyID.Length", "cannot access field 'Length' on non-struct type string at part 1"},
        PathCase{"Items.Name", "cannot access field 'Name' on non-struct type []Item at part 1"},
        PathCase{"secret", "cannot access unexported field 'secret' at part 0"},
        PathCase{"Main.Name", "nil pointer encountered at part 1: Name"},
        PathCase{"Main.Tags[0]", "nil pointer encountered at part 1"},
        PathCase{"Items[x]", "invalid slice index 'x' in part 0: parsing \"x\": invalid syntax"},
        PathCase{"Items[]", "invalid slice index '' in part 0: parsing \"\": invalid syntax"},
        PathCase{"Items[-1]", "slice index out of reasonable bounds: -1"},
        PathCase{"Items[10001]", "slice index out of reasonable bounds: 10001"},
        PathCase{"Items[1001]", "slice grew too large, potential memory exhaustion attack"},
        PathCase{"PartyID[0]", "field 'PartyID' is not a slice at part 0"},
        PathCase{"[0]", "field '' is not a slice at part 0"},
        PathCase{"Items[0].Nope", "field 'Nope' not found at part 1"}));

// PathValue gives back the field's address, type and settable flag. On a writable record, an index
// past the end grows the list: Items goes from empty to 2 for index 1, and Refs[0] gets a new
// non-null element.
TEST(PathValue, WalksFieldsListsAndReferences) {
  Order order;
  order.Main = std::make_unique<Item>();
  order.Main->Tags = {"t0"};

  auto name = PathValue(RefOf(order), "Items[1].Name");
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_EQ(order.Items.size(), 2u);
  EXPECT_EQ(name->addr, &order.Items[1].Name);
  EXPECT_EQ(TypeName(*name), "string");
  EXPECT_TRUE(name->settable);

  auto tag = PathValue(RefOf(order), "Main.Tags[0]");
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->addr, &order.Main->Tags[0]);

  auto ref = PathValue(RefOf(order), "Refs[0]");
  ASSERT_TRUE(ref);
  ASSERT_EQ(order.Refs.size(), 1u);
  ASSERT_NE(order.Refs[0], nullptr);
  EXPECT_EQ(ref->type->kind, Kind::Reference);
  auto inner = PathValue(*ref, "Count");  // a reference as the starting object is followed
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->addr, &order.Refs[0]->Count);

  auto nested = PathValue(RefOf(order), "Items[1].Tags[2]");
  ASSERT_TRUE(nested);
  EXPECT_EQ(order.Items[1].Tags.size(), 3u);

  // A path of just an index works on a list Ref, and here grows Tags to 2.
  auto bare = PathValue(*PathValue(RefOf(order), "Tags"), "[1]");
  ASSERT_TRUE(bare);
  EXPECT_EQ(order.Tags.size(), 2u);

  auto named = PathValue(RefOf(order), "Type");
  ASSERT_TRUE(named);
  EXPECT_EQ(TypeName(*named), "TPartyType");
  EXPECT_EQ(TypeName(*PathValue(RefOf(order), "Port")), "int");
  // TypeName gives the name of a string, int or named type, but "" for a list.
  EXPECT_EQ(TypeName(*PathValue(RefOf(order), "Items")), "");

  // Index 1000 is the largest that may grow a list, leaving 1001 elements.
  auto last = PathValue(RefOf(order), "Items[1000]");
  ASSERT_TRUE(last);
  EXPECT_EQ(order.Items.size(), 1001u);
}

// Through a const record a path reads but is not settable, a list may not grow, and setFieldValue
// fails, leaving the value unchanged.
TEST(PathValue, ConstRecordsAreReadOnly) {
  Order order;
  order.Tags = {"a"};
  const Order& view = order;
  auto present = PathValue(RefOf(view), "Tags[0]");
  ASSERT_TRUE(present);
  EXPECT_FALSE(present->settable);
  EXPECT_EQ(DefaultText(*present), "a");
  auto grow = PathValue(RefOf(view), "Tags[1]");
  ASSERT_FALSE(grow);
  EXPECT_EQ(grow.error().message, "cannot modify slice at part 0");
  EXPECT_EQ(order.Tags.size(), 1u);
  EXPECT_FALSE(setFieldValue(*present, "b"));
  EXPECT_EQ(order.Tags[0], "a");
}

// A default Ref is refused outright, and a null owning pointer as the start fails at part 0.
TEST(PathValue, InvalidStart) {
  auto r = PathValue(Ref{}, "Name");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid starting object");
  std::unique_ptr<Item> none;
  auto n = PathValue(RefOf(none), "Name");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "nil pointer encountered at part 0: Name");
}

// Plain pointers are never allocated. A null Ptr stops the walk, a string cannot be set into a
// pointer field, and an empty list of pointers is not grown even on a writable record. Once set,
// they are followed and writes reach the target.
TEST(PathValue, PlainPointersAreFollowedNeverFilled) {
  Item target{"t", 1, {}};
  Links links;
  auto unset = PathValue(RefOf(links), "Ptr.Name");
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().message, "nil pointer encountered at part 1: Name");
  auto ptr = PathValue(RefOf(links), "Ptr");
  ASSERT_TRUE(ptr);
  auto st = setFieldValue(*ptr, "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "cannot convert string to *Item");
  EXPECT_EQ(links.Ptr, nullptr);
  auto grow = PathValue(RefOf(links), "Ptrs[0]");
  ASSERT_FALSE(grow);
  EXPECT_EQ(grow.error().message, "cannot modify slice at part 0");

  links.Ptr = &target;
  links.Ptrs = {&target};
  auto name = PathValue(RefOf(links), "Ptrs[0].Name");
  ASSERT_TRUE(name);
  ASSERT_TRUE(setFieldValue(*name, "changed"));
  EXPECT_EQ(target.Name, "changed");
  // DefaultText shows a pointer to a record as & followed by its fields in braces.
  EXPECT_EQ(DefaultText(*PathValue(RefOf(links), "Ptr")), "&{changed 1 []}");

  // Through a pointer to a constant the target is read, never changed.
  links.View = &target;
  auto viewed = PathValue(RefOf(links), "View.Name");
  ASSERT_TRUE(viewed);
  EXPECT_EQ(DefaultText(*viewed), "changed");
  EXPECT_FALSE(viewed->settable);
  EXPECT_FALSE(setFieldValue(*viewed, "again"));
  EXPECT_EQ(target.Name, "changed");
}

// Fields of the named text type TCode take plain strings through setFieldValue. Setting Kinds[1]
// grows the list to two with an empty first element, which is why it prints as "[ demo]". The type
// column names TCode for the single field and stays empty for the list.
TEST(PathValue, NamedTextTypes) {
  Coded coded;
  auto kind = PathValue(RefOf(coded), "Kind");
  ASSERT_TRUE(kind);
  EXPECT_EQ(TypeName(*kind), "TCode");
  ASSERT_TRUE(setFieldValue(*kind, "pamica"));
  EXPECT_EQ(std::string_view(coded.Kind), "pamica");
  auto second = PathValue(RefOf(coded), "Kinds[1]");
  ASSERT_TRUE(second);
  ASSERT_TRUE(setFieldValue(*second, "demo"));
  ASSERT_EQ(coded.Kinds.size(), 2u);
  EXPECT_EQ(std::string_view(coded.Kinds[1]), "demo");
  const std::vector<BodyItem> items = CallValues(std::vector<Ref>{RefOf(std::as_const(coded))});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].value, "pamica");
  EXPECT_EQ(items[0].type, "TCode");
  EXPECT_EQ(items[1].value, "[ demo]");
  EXPECT_EQ(items[1].type, "");
}

// validateFieldAccess checks only syntax and length, so "Items[abc]" and a bare "[0]" pass here
// even though PathValue later refuses a non-numeric index; 256 characters is the longest path
// allowed.
TEST(FieldAccess, AcceptsPlainPaths) {
  for (std::string_view path : {"Name", "_x", "Items[3].Name", "[0]", "a.b_c.D9", "Items[abc]"}) {
    EXPECT_TRUE(validateFieldAccess(path)) << path;
  }
  EXPECT_TRUE(validateFieldAccess(std::string(256, 'a')));
}

// IsNumber holds for integer and float fields but not for strings or bools, IsZeroNumber only for
// a number equal to zero, and AsDouble gives 0 for non-numbers. 0.5f converts to exactly 0.5, so
// the equality check holds.
TEST(FormControls, NumberHelpers) {
  Order order;
  order.Port = 1433;
  order.Ratio = 0.5f;
  const Ref root = RefOf(std::as_const(order));
  struct Case {
    std::string path;
    bool number;
    bool zero;
    double value;
  };
  const Case cases[] = {{"Port", true, false, 1433}, {"Ratio", true, false, 0.5}, {"U8", true, true, 0},
                        {"Rate", true, true, 0},     {"PartyID", false, false, 0}, {"Active", false, false, 0}};
  for (const Case& c : cases) {
    auto ref = PathValue(root, c.path);
    ASSERT_TRUE(ref) << c.path;
    EXPECT_EQ(IsNumber(*ref), c.number) << c.path;
    EXPECT_EQ(IsZeroNumber(*ref), c.zero) << c.path;
    EXPECT_EQ(AsDouble(*ref), c.value) << c.path;
  }
}

}  // namespace
}  // namespace varlo::ui::testing
