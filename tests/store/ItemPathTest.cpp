/*
 * Checks ItemPath::resolve on a small store: an item is found by its id text in either case, or by
 * a slash path with empty segments skipped, even through the Trash. A path matching several items
 * fails and lists each candidate's id; an unmatched path fails with "No item".
 */
#include "StoreFixture.h"

#include "Quillbox/Core/store/ItemPath.h"

using namespace Quillbox;
using Quillbox::Testing::StoreTest;

namespace {

class ItemPathTest : public StoreTest {
protected:
    // Resolves against the fixture's own service and database, so each test sees only the store it
    // built.
    Result<VaultObject> resolve(const QString& text) { return ItemPath::resolve(*m_service, *m_db, text); }
};

} // namespace

TEST_F(ItemPathTest, ResolvesIdsAndUnambiguousPathsAndListsCandidatesOtherwise)
{
    const VaultObject docs = folder(QStringLiteral("Docs"));
    const VaultObject sub = folder(QStringLiteral("Sub"), docs.id);
    const VaultObject report = importBytes(QStringLiteral("report.pdf"), "r", sub.id);
    const VaultObject twinA = importBytes(QStringLiteral("twin"), "a", docs.id);
    const VaultObject twinB = importBytes(QStringLiteral("twin"), "b", docs.id);
    ASSERT_TRUE(m_service->moveToTrash(sub).ok()); // trashed items stay addressable

    EXPECT_EQ(resolve(QStringLiteral("Docs/Sub/report.pdf"))->id, report.id);
    EXPECT_EQ(resolve(QStringLiteral("/Docs//Sub/")).value().id, sub.id);
    EXPECT_EQ(resolve(uuidText(twinB.id))->id, twinB.id);
    EXPECT_EQ(resolve(uuidText(twinB.id).toLower())->id, twinB.id);

    // Two imports named "twin" sit under Docs, so this path matches both.
    auto ambiguous = resolve(QStringLiteral("Docs/twin"));
    ASSERT_FALSE(ambiguous.ok());
    const QString message = ambiguous.error().message();
    EXPECT_TRUE(message.startsWith(QStringLiteral("“Docs/twin” matches more than one item"))) << qPrintable(message);
    EXPECT_TRUE(message.contains(uuidText(twinA.id)) && message.contains(uuidText(twinB.id)));
    EXPECT_TRUE(message.contains(QStringLiteral("Docs/twin")));

    // The empty string and a lone slash also count as missing, and the message quotes the text
    // unchanged.
    for (const char* missing : { "Docs/nothing", "Nope", "", "/" })
        EXPECT_EQ(resolve(QString::fromLatin1(missing)).error().message(), QStringLiteral("No item “%1”.").arg(QString::fromLatin1(missing)));
}
