// The tree base: addresses and the search by address, the visitor walk, the method table, the children
// operations, ownership and the configuration XML of a small hand-built tree.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestTree.h"
#include "kyx/core/ApiMethod.h"
#include "kyx/core/ApiParameterReader.h"
#include "kyx/core/AttributeWriter.h"

using testtree::addrOf;
using testtree::ArrayNode;
using testtree::Id;
using testtree::Node;
using testtree::textOf;

namespace {

// Exercises the tree base class through small hand-built trees and compares the outcome with exact
// pointers, call logs and XML text. The address, child listing and configuration tests build a
// fresh Tree, while the others make the few nodes they need. A node made with a parent links
// itself into that parent, which then owns it, so the tests keep raw pointers and free just what
// they have unlinked. The small subclasses in between make visits, deletions and type answers
// observable. U stands for an id left unset in an address.
constexpr uint32_t U = Addr::kUnset;

// library -> system -> controllers 0 and 1; controller 0 has channels 0 and 1 (drive 3 with chunks 1 and 2
// on channel 0, drive 4 on channel 1), logical drive 2 and array 5 (listing drive 3); controller 1 has
// channel 0 with drive 3.
struct Tree {
    // Each constructor appends the new node to its parent's children, so a parent has to be built
    // before its children and the order of these lines is the sibling order. The listing and XML
    // tests depend on it: controller 0 must hold channel 0, channel 1, logical drive 2 and array 5
    // in that order.
    Tree() {
        library = std::make_unique<Node>(nullptr, "StorLib");
        system = new Node(library.get(), "System");
        ctl0 = new Node(system, "Controller", Id::Adapter, 0);
        ch0 = new Node(ctl0, "Channel", Id::Channel, 0);
        drive3 = new Node(ch0, "HardDrive", Id::Device, 3);
        chunk1 = new Node(drive3, "Chunk", Id::Chunk, 1);
        chunk2 = new Node(drive3, "Chunk", Id::Chunk, 2);
        ch1 = new Node(ctl0, "Channel", Id::Channel, 1);
        drive4 = new Node(ch1, "HardDrive", Id::Device, 4);
        ld2 = new Node(ctl0, "LogicalDrive", Id::LogicalDrive, 2);
        array5 = new ArrayNode(ctl0, 5);
        // With false the array lists drive 3 without becoming its parent, which stays channel 0.
        // The drive's address is therefore built over the channel and carries no array id, and the
        // search for device 3 with array id 5 finds nothing.
        array5->addChild(drive3, false);
        ctl1 = new Node(system, "Controller", Id::Adapter, 1);
        ctl1ch0 = new Node(ctl1, "Channel", Id::Channel, 0);
        ctl1drive3 = new Node(ctl1ch0, "HardDrive", Id::Device, 3);
    }
    // Owns the whole tree: deleting the library deletes the children level by level through ~Node.
    // The raw pointers below just borrow. The array empties its own list before ~Node runs, so
    // drive 3 is deleted by its channel and not a second time by the array.
    std::unique_ptr<Node> library;
    Node *system, *ctl0, *ch0, *drive3, *chunk1, *chunk2, *ch1, *drive4, *ld2, *array5, *ctl1, *ctl1ch0,
        *ctl1drive3;
};

// Checks the search and its inverse together: a node found under an address must compute exactly
// that address again.
TEST(StorObjectTest, FindObjectAndComputeAddr) {
    Tree t;
    struct Case {
        const char* what;
        StorObjectC* start;
        // Compared as a whole, so an id left at U must be unset in the node's address too. Addr(1)
        // therefore means controller 1 and not its channel 0, whose address also has a channel id.
        Addr addr;
        // False limits the search to the direct children of the start node. From the library,
        // controller 1 is a grandchild and is found just with true.
        bool recursive;
        StorObjectC* expected;
    };
    // The expected addresses follow from climbing the parents. For chunk 2 the nodes set chunk 2,
    // device 3, channel 0 and adapter 0 in turn, then the system ends the climb by returning null.
    // The library and the system set no id, so an empty address fits both; a search from the
    // library skips its start and gives the system.
    const Case cases[] = {
        {"controller among the system's children", t.system, Addr(1), false, t.ctl1},
        {"controller one level down needs recursion", t.library.get(), Addr(1), false, nullptr},
        {"controller one level down", t.library.get(), Addr(1), true, t.ctl1},
        {"device", t.library.get(), addrOf(0, U, U, 0, 3), true, t.drive3},
        {"same ids on the second controller", t.library.get(), addrOf(1, U, U, 0, 3), true, t.ctl1drive3},
        {"device with an array id", t.library.get(), addrOf(0, 5, U, 0, 3), true, nullptr},
        {"chunk of a drive", t.library.get(), addrOf(0, U, U, 0, 3, 2), true, t.chunk2},
        {"logical drive", t.library.get(), addrOf(0, U, 2, U, U), true, t.ld2},
        {"array", t.library.get(), addrOf(0, 5, U, U, U), true, t.array5},
        {"channel", t.library.get(), addrOf(0, U, U, 1, U), true, t.ch1},
        {"no such device", t.library.get(), addrOf(0, U, U, 1, 3), true, nullptr},
        {"empty address: the first node without ids", t.library.get(), Addr(), true, t.system},
        {"the start node is never a result", t.system, Addr(), true, nullptr},
        {"the start controller itself", t.ctl0, Addr(0), true, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.start->findObject(c.addr, c.recursive), c.expected) << c.what;
        if (c.expected != nullptr) {
            // Starting from adapter 7 instead of an empty address proves that computeAddr clears
            // what it is given. For the system, which adds no id, a leftover 7 would show at once.
            Addr computed(7);
            c.expected->computeAddr(computed);
            EXPECT_EQ(computed, c.addr) << c.what;
        }
    }
    Addr none(7);
    t.system->computeAddr(none);
    EXPECT_EQ(none, Addr());
}

// Writes "+type" on entering and "-type" on leaving a node, so the log shows both the order and
// the nesting of a walk. It can refuse one chosen node, recognised by its address in memory and
// not by its type name.
class RecordingVisitor : public StorObjectVisitor {
public:
    // A null pointer refuses nothing, because no visited node has a null address.
    explicit RecordingVisitor(StorObjectC* refuse) : refuse(refuse) {}
    bool enter(StorObjectC& node) override {
        log += "+" + std::string(node.typeName());
        return true;
    }
    // The log entry is made before the answer, so the refused node still appears with its "-".
    bool leave(StorObjectC& node) override {
        log += "-" + std::string(node.typeName());
        return &node != refuse;
    }
    std::string log;
    StorObjectC* refuse;
};

// B1 is created after C but belongs to B, so the expected log shows that the walk goes down into a
// node's children before it moves to the next sibling.
TEST(StorObjectTest, AcceptStopsAtAFalseChild) {
    Node root(nullptr, "R");
    Node* a = new Node(&root, "A");
    new Node(a, "A1");
    Node* b = new Node(&root, "B");
    new Node(&root, "C");
    new Node(b, "B1");

    RecordingVisitor all(nullptr);
    EXPECT_TRUE(root.accept(all));
    EXPECT_EQ(all.log, "+R+A+A1-A1-A+B+B1-B1-B+C-C-R");

    // B answers false: C is skipped and R is not left.
    RecordingVisitor stop(b);
    EXPECT_FALSE(root.accept(stop));
    EXPECT_EQ(stop.log, "+R+A+A1-A1-A+B+B1-B1-B");
}

// A method that does nothing and can count its own deletion. Creating it with new is enough to
// register it with its owner, which from then on deletes it; that is why the tests don't keep the
// pointer.
class NamedMethod : public ApiMethod {
public:
    // The counter is optional. When one is given it must outlive the owner node, since the
    // destructor writes to it.
    NamedMethod(const char* name, StorObjectC* owner, bool destructive, int* deleted = nullptr)
        : ApiMethod(name, owner, destructive, true), deleted(deleted) {}
    ~NamedMethod() override {
        if (deleted != nullptr) ++*deleted;
    }
    int execute(ApiParameterReader&, ApiXmlWriter&, ApiXmlWriter&) override { return 0; }
    int* deleted;
};

// The two methods are registered in reverse name order and join the three that a fresh node
// already has, so the sorted output can't come from the order of registration.
TEST(StorObjectTest, MethodTableInNameOrder) {
    Node node(nullptr, "N");
    new NamedMethod("getEvents", &node, false);
    new NamedMethod("abortTask", &node, true);
    ApiXmlWriter writer(0);
    node.writeMethods(writer);
    EXPECT_EQ(textOf(writer),
              "<method name=\"abortTask\" destructive=\"true\" validInContext=\"true\"/>\n"
              "<method name=\"enumMethods\" destructive=\"false\" validInContext=\"true\"/>\n"
              "<method name=\"getEvents\" destructive=\"false\" validInContext=\"true\"/>\n"
              "<method name=\"getObject\" destructive=\"false\" validInContext=\"true\"/>\n"
              "<method name=\"getObjectTree\" destructive=\"false\" validInContext=\"true\"/>\n");
    EXPECT_NE(node.findMethod("abortTask"), nullptr);
    EXPECT_EQ(node.findMethod("abortTask")->getOwner(), &node);
    // The lookup is case-sensitive, and a null name gives null like an unknown one.
    EXPECT_EQ(node.findMethod("AbortTask"), nullptr);
    EXPECT_EQ(node.findMethod(nullptr), nullptr);
}

TEST(StorObjectTest, EnumMethodsOfAFreshNodeFollowsWhatTheWriterHolds) {
    Node node(nullptr, "N");
    ApiXmlWriter data(0), status(0);
    // Text written beforehand shows that the method appends to the data writer and does not clear
    // it.
    data.getStream().writeString("x\n");
    char text[] = "";
    ApiParameterReader reader(text, 0);
    EXPECT_EQ(node.findMethod("enumMethods")->execute(reader, data, status), 0);
    EXPECT_EQ(textOf(data),
              "x\n"
              "<method name=\"enumMethods\" destructive=\"false\" validInContext=\"true\"/>\n"
              "<method name=\"getObject\" destructive=\"false\" validInContext=\"true\"/>\n"
              "<method name=\"getObjectTree\" destructive=\"false\" validInContext=\"true\"/>\n");
    // The result goes to the data writer alone, and the status writer stays empty on success.
    EXPECT_EQ(textOf(status), "");
}

// A node whose type name, "SafteFan", differs from its serialized name, "Fan", and which also
// answers to the extra type "EnclosureItem". Names it doesn't know are passed up through Node to
// the base class, so "StorObject" and "Serializable" still match.
class Fan : public Node {
public:
    explicit Fan(StorObjectC* parent) : Node(parent, "SafteFan") {}
    bool isInstanceOf(const char* name) const override {
        return sameName(name, "EnclosureItem") || Node::isInstanceOf(name);
    }
    const char* serializedName() const override { return "Fan"; }
};

// An attachment that is Serializable but not a tree node. Its text contains "<" so that the
// configuration test can see the escaping, and its optional counter records deletions.
class Description : public Serializable {
public:
    explicit Description(int* deleted = nullptr) : deleted(deleted) {}
    ~Description() override {
        if (deleted != nullptr) ++*deleted;
    }
    bool isInstanceOf(const char* name) const override {
        return sameName(name, "Description") || Serializable::isInstanceOf(name);
    }
    const char* typeName() const override { return "Description"; }
    void writeAttributes(AttributeWriter& writer) const override { writer.writeText("model", "A<B"); }
    int* deleted;
};

TEST(StorObjectTest, InstanceOfByTypeNameNeverBySerializedName) {
    Fan fan(nullptr);
    Description d;
    struct Case {
        const Serializable* object;
        const char* name;
        bool expected;
    };
    // The rows for "Fan" and "safteFan" pin two rules: the serialized name is no type name, and
    // the comparison is case-sensitive. A null name matches nothing.
    const Case cases[] = {
        {&fan, "SafteFan", true},      {&fan, "EnclosureItem", true}, {&fan, "StorObject", true},
        {&fan, "Serializable", true},  {&fan, "Fan", false},          {&fan, "safteFan", false},
        {&fan, nullptr, false},        {&d, "Description", true},     {&d, "Serializable", true},
        {&d, "StorObject", false},
    };
    // The failure message replaces a null name by "(null)", because streaming a null char pointer
    // is undefined.
    for (const Case& c : cases)
        EXPECT_EQ(c.object->isInstanceOf(c.name), c.expected) << (c.name ? c.name : "(null)");
    EXPECT_STREQ(fan.serializedName(), "Fan");
    StorObjectC plain;
    EXPECT_STREQ(plain.typeName(), "StorObject");
    EXPECT_STREQ(plain.serializedName(), "StorObject");
}

TEST(StorObjectTest, ChildrenInOrderAndUnique) {
    Tree t;
    StorObjectC::Children list;
    // The flags are recursive, then unique. Even without unique, drive 3 is listed once when it is
    // met again through the array.
    t.ctl0->getChildrenOfType(list, "HardDrive", true, false);
    // Drive 3 once, although the array lists it too.
    EXPECT_EQ(list, (StorObjectC::Children{t.drive3, t.drive4}));

    list.clear();
    t.ctl0->getChildren(list, false, false);
    EXPECT_EQ(list, (StorObjectC::Children{t.ch0, t.ch1, t.ld2, t.array5}));

    // Not unique at the first level: a node already listed is appended again; the first occurrence of
    // each node below keeps its place.
    list = {t.ch1};
    t.ctl0->getChildren(list, true, false);
    EXPECT_EQ(list, (StorObjectC::Children{t.ch1, t.ch0, t.drive3, t.chunk1, t.chunk2, t.ch1, t.drive4, t.ld2,
                                           t.array5}));
    list = {t.ch1};
    // With unique set, channel 1 is not appended again, but the walk still goes below it and adds
    // drive 4.
    t.ctl0->getChildren(list, true, true);
    EXPECT_EQ(list,
              (StorObjectC::Children{t.ch1, t.ch0, t.drive3, t.chunk1, t.chunk2, t.drive4, t.ld2, t.array5}));

    list.clear();
    // The type filter asks isInstanceOf, so drives match "PhysicalDevice" although their type name
    // is "HardDrive". Drive 3 of each controller appears, since duplicates are judged by node and
    // not by id.
    t.library->getChildrenOfType(list, "PhysicalDevice", true, true);
    EXPECT_EQ(list, (StorObjectC::Children{t.drive3, t.drive4, t.ctl1drive3}));
}

TEST(StorObjectTest, AddInsertRemoveAndDelete) {
    Node root(nullptr, "R");
    Node* a = new Node(nullptr, "A");
    Node* b = new Node(nullptr, "B");
    Node* c = new Node(nullptr, "C");
    // False puts the node in the list and leaves its parent null. The later call with true does
    // not catch up on this, because a node already listed is left untouched.
    root.addChild(a, false);
    EXPECT_EQ(a->getParent(), nullptr);
    root.addChild(a, true);  // already listed: nothing
    root.addChild(nullptr, true);
    EXPECT_EQ(a->getParent(), nullptr);
    // Position 0 puts B before A, and true makes the root its parent.
    root.insertChild(b, 0, true);
    EXPECT_EQ(b->getParent(), &root);
    root.insertChild(c, 9, true);  // past the end: appended
    EXPECT_EQ(root.getChildList(), (StorObjectC::Children{b, a, c}));
    root.insertChild(a, 2, true);  // met before position 2: nothing
    EXPECT_EQ(root.getChildList(), (StorObjectC::Children{b, a, c}));

    // Removing unlinks the node without deleting it, so the test has to delete it itself. The
    // delete calls further down free their nodes, and b must not be used after deleteChild.
    root.removeChild(a);
    EXPECT_EQ(root.getChildList(), (StorObjectC::Children{b, c}));
    delete a;

    new Node(&root, "Chunk");
    new Node(&root, "Chunk");
    root.deleteChildrenOfType("Chunk");
    EXPECT_EQ(root.getChildList(), (StorObjectC::Children{b, c}));
    root.deleteChild(b);
    EXPECT_EQ(root.getChildList(), (StorObjectC::Children{c}));
    root.deleteAllChildren();
    EXPECT_EQ(root.getChildCount(), 0U);
}

// The counters and the drive are declared outside the inner block because the array's destruction
// writes to the counters and the drive must still be alive afterwards.
TEST(StorObjectTest, DeletingANodeDeletesItsAttachmentAndMethodsButNotItsChildren) {
    int attachments = 0;
    int methods = 0;
    // This drive lives on the stack, so an array that deleted its children would corrupt memory
    // here.
    Node drive(nullptr, "HardDrive", Id::Device, 1);
    {
        ArrayNode array(nullptr, 1);
        array.addChild(&drive, false);
        array.setAttachment(new Description(&attachments));
        // Setting a second attachment deletes the first, which gives the count of 1; the second
        // goes with the array and makes it 2.
        array.setAttachment(new Description(&attachments));
        EXPECT_EQ(attachments, 1);
        new NamedMethod("one", &array, false, &methods);
        // The table holds one method for a name, so the first "one" is deleted here. At the end of
        // the block the second "one" and "two" follow: 1 + 2 = 3.
        new NamedMethod("one", &array, false, &methods);  // replaces the first
        EXPECT_EQ(methods, 1);
        new NamedMethod("two", &array, false, &methods);
    }
    EXPECT_EQ(attachments, 2);
    EXPECT_EQ(methods, 3);
    EXPECT_STREQ(drive.typeName(), "HardDrive");
}

// The array is written as an empty element although it lists drive 3, which appears just below its
// channel. The attachment's type and attributes go into the start tag of the node that carries it.
TEST(StorObjectTest, ConfigurationXml) {
    Tree t;
    t.ctl1->setAttachment(new Description);
    ApiXmlWriter writer(0);
    // The arguments are the step and the starting column. A chunk lies five levels below the
    // library, so it is indented by 5 * 4 = 20 spaces.
    t.library->writeTree(writer, 4, 0);
    EXPECT_EQ(textOf(writer),
              "<StorLib typeName=\"StorLib\" attachmentType=\"none\">\n"
              "    <System typeName=\"System\" attachmentType=\"none\">\n"
              "        <Controller typeName=\"Controller\" attachmentType=\"none\">\n"
              "            <Channel typeName=\"Channel\" attachmentType=\"none\">\n"
              "                <HardDrive typeName=\"HardDrive\" attachmentType=\"none\">\n"
              "                    <Chunk typeName=\"Chunk\" attachmentType=\"none\"/>\n"
              "                    <Chunk typeName=\"Chunk\" attachmentType=\"none\"/>\n"
              "                </HardDrive>\n"
              "            </Channel>\n"
              "            <Channel typeName=\"Channel\" attachmentType=\"none\">\n"
              "                <HardDrive typeName=\"HardDrive\" attachmentType=\"none\"/>\n"
              "            </Channel>\n"
              "            <LogicalDrive typeName=\"LogicalDrive\" attachmentType=\"none\"/>\n"
              "            <Array typeName=\"Array\" attachmentType=\"none\"/>\n"
              "        </Controller>\n"
              "        <Controller typeName=\"Controller\" attachmentType=\"Description\" model=\"A&lt;B\">\n"
              "            <Channel typeName=\"Channel\" attachmentType=\"none\">\n"
              "                <HardDrive typeName=\"HardDrive\" attachmentType=\"none\"/>\n"
              "            </Channel>\n"
              "        </Controller>\n"
              "    </System>\n"
              "</StorLib>\n");

    // getObject writes from its own node, after what the writer holds, with step 4 from column 0.
    ApiXmlWriter data(0), status(0);
    data.getStream().writeString("x\n");
    char text[] = "";
    ApiParameterReader reader(text, 0);
    EXPECT_EQ(t.ch1->findMethod("getObject")->execute(reader, data, status), 0);
    EXPECT_EQ(textOf(data),
              "x\n"
              "<Channel typeName=\"Channel\" attachmentType=\"none\">\n"
              "    <HardDrive typeName=\"HardDrive\" attachmentType=\"none\"/>\n"
              "</Channel>\n");
    ApiXmlWriter tree(0);
    // Drive 4 has no children, so its tree is a single self-closed element.
    EXPECT_EQ(t.drive4->findMethod("getObjectTree")->execute(reader, tree, status), 0);
    EXPECT_EQ(textOf(tree), "<HardDrive typeName=\"HardDrive\" attachmentType=\"none\"/>\n");

    ApiXmlWriter wide(0);
    // The starting column is added at every level: the channel begins after 3 spaces and its drive
    // after 3 + 2 = 5.
    t.ch1->writeTree(wide, 2, 3);
    EXPECT_EQ(textOf(wide),
              "   <Channel typeName=\"Channel\" attachmentType=\"none\">\n"
              "     <HardDrive typeName=\"HardDrive\" attachmentType=\"none\"/>\n"
              "   </Channel>\n");
}

}  // namespace
