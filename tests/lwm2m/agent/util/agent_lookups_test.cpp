// The agent's look-ups: request records, the core's name table, XML node
// children and attributes, the shared 33-byte text.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "lwm2m/agent/util/agent_lookups.h"
#include "lwm2m/core/model/lwm2m_named_entries.h"
#include "ovra/ovra_os.h"

namespace {

// Checks look-ups that differ in how they report a miss: -1 for records, 0 for the name table and
// the single XML finders, and a count of 0 with a return of 1 for the finder that collects all
// matches. The XML finders work on node indexes of one parsed document, and the array of matches
// belongs to the caller, who frees it. The name table and the shared text are process-wide state,
// so the name test saves the table and puts it back.
TEST(AgentLookups, RecordsByTheirTwoKeyWords) {
    struct Record {
        uint32_t first, second, payload;
    };
    // The keys {1, 3} stand at index 1 and index 3 and the first one wins. {3, 1} has the same
    // words swapped and must miss.
    const Record records[] = {{1, 2, 10}, {1, 3, 11}, {2, 3, 12}, {1, 3, 13}};
    struct Case {
        uint32_t first, second;
        int index;
    };
    for (const Case &k : {Case{1, 3, 1}, Case{2, 3, 2}, Case{3, 1, -1}, Case{2, 2, -1}})
        EXPECT_EQ(zavel_lwm2m_utils_find_record(records, sizeof(Record), 4, k.first, k.second), k.index);
    EXPECT_EQ(zavel_lwm2m_utils_find_record(nullptr, sizeof(Record), 4, 1, 2), -1);
    // A record with the keys {1, 2} stands at index 0, so -1 shows that the count of 256 is
    // refused before the search, which also keeps it from running past the four records.
    EXPECT_EQ(zavel_lwm2m_utils_find_record(records, sizeof(Record), 256, 1, 2), -1);
}

TEST(AgentLookups, NameTableMatchesOverTheGivenLengthAndTheId) {
    lwm2m_named_entry saved[LWM2M_NAMED_ENTRIES];
    // The whole table is saved because other code in the process uses it too. The checks below are
    // EXPECTs, which go on after a failure, so the restoring copy is always reached.
    memcpy(saved, lwm2m_named_entry_table, sizeof saved);
    lwm2m_named_entry_table[0] = {"alpha", 11, 1};
    lwm2m_named_entry_table[3] = {"alphabet", 22, 2};
    EXPECT_EQ(zavel_lwm2m_init_find_named_entry("alpha", 5, 1), 11u);
    // "alp" over 3 characters fits both "alpha" and "alphabet", so the id decides: 2 picks the
    // second entry and its value 22.
    EXPECT_EQ(zavel_lwm2m_init_find_named_entry("alp", 3, 2), 22u);
    EXPECT_EQ(zavel_lwm2m_init_find_named_entry("alpha", 5, 3), 0u);
    EXPECT_EQ(zavel_lwm2m_init_find_named_entry("alpha", 0, 1), 0u);
    EXPECT_EQ(zavel_lwm2m_init_find_named_entry("alpha", 5, -1), 0u);
    EXPECT_EQ(zavel_lwm2m_init_find_named_entry(nullptr, 5, 1), 0u);
    memcpy(lwm2m_named_entry_table, saved, sizeof saved);
}

TEST(AgentLookups, XmlChildrenAndAttributes) {
    XmlDocument doc;
    xml_document_init(&doc);
    ASSERT_EQ(xml_parse(&doc, "<Obj a=\"1\" b=\"2\"><Item/><Res id=\"1\"/><Res id=\"2\"/></Obj>").code,
              XML_OK);
    const int root = doc.root;
    const zavel_lwm2m_xml_attribute *entry = nullptr;
    EXPECT_EQ(zavel_lwm2m_utils_find_item(&doc, root, "b", &entry), 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->second, "2");
    EXPECT_EQ(zavel_lwm2m_utils_find_item(&doc, root, "b", &entry), -1);  // out already holds one
    // The output has to be null before each call, as the refusal above shows.
    entry = nullptr;
    EXPECT_EQ(zavel_lwm2m_utils_find_item(&doc, root, "c", &entry), 0);

    int child = -1;
    // The position counts from 0 among children of that name only: Item is skipped, and position 1
    // is the Res with id 2.
    EXPECT_EQ(zavel_lwm2m_utils_find_named_item(&doc, root, "Res", 1, &child), 1);
    const std::string *id = xml_attribute(doc.nodes[static_cast<size_t>(child)], "id");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(*id, "2");
    child = -1;
    EXPECT_EQ(zavel_lwm2m_utils_find_named_item(&doc, root, "Item", 1, &child), 0);
    // 99 is not a node of this document, which is an error, unlike the 0 for a child that is not
    // there.
    EXPECT_EQ(zavel_lwm2m_utils_find_named_item(&doc, 99, "Item", 0, &child), -1);

    int *children = nullptr, count = -1;
    EXPECT_EQ(zavel_lwm2m_utils_find_item_by_name(&doc, root, "Res", &children, &count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(doc.nodes[static_cast<size_t>(children[0])].tag, "Res");
    ovra_os_free(children);
    children = nullptr;
    // Finding nothing is still a success here, so callers must look at the count and not at the
    // return value.
    EXPECT_EQ(zavel_lwm2m_utils_find_item_by_name(&doc, root, "None", &children, &count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(children, nullptr);
}

TEST(AgentLookups, SharedTextIsCutTo33Characters) {
    zavel_lwm2m_utils_set_shared_text("0123456789abcdef0123456789ABCDEFxyz");
    char buf[40];
    memset(buf, 'q', sizeof buf);
    zavel_lwm2m_utils_copy_shared_text(buf);
    // The length is given because a text cut at 33 characters is copied without a terminator. The
    // input has 35 characters, so "yz" is lost.
    EXPECT_EQ(std::string(buf, 33), "0123456789abcdef0123456789ABCDEFx");
    EXPECT_EQ(buf[33], 'q');  // nothing past the 33 bytes
    zavel_lwm2m_utils_set_shared_text("short");
    zavel_lwm2m_utils_copy_shared_text(buf);
    // The buffer still holds the long text, so this passes only if a shorter text is copied with
    // its terminator.
    EXPECT_STREQ(buf, "short");
}

}  // namespace
