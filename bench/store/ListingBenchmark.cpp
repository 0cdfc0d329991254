// Loading and sorting one folder with a cold name cache: every name is opened and the
// listing sorted, as after an unlock; and the search over every folder once the names
// are open (the goal: 100,000 names within 300 ms after the first search).
#include "Quillbox/Core/crypto/CryptoEngine.h"
#include "Quillbox/Core/store/DatabaseManager.h"
#include "Quillbox/Core/store/FileManagerService.h"
#include "Quillbox/Core/vault/VaultManager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Quillbox;

namespace {

struct Vault {
    QTemporaryDir home;
    std::unique_ptr<VaultManager> vault;
    std::unique_ptr<DatabaseManager> database;
    int items = 0;
};

// One vault per size, filled once: a tenth folders, the rest files, names like the ones
// people use (numbers inside, mixed case).
Vault& vaultWith(int count)
{
    static std::map<int, std::unique_ptr<Vault>> vaults;
    auto& slot = vaults[count];
    if (slot)
        return *slot;
    slot = std::make_unique<Vault>();
    Vault& v = *slot;
    const QString base = v.home.path();
    v.database = std::make_unique<DatabaseManager>([&v]() -> std::optional<QString> {
        return v.vault ? v.vault->getVaultDirectory() : std::nullopt;
    });
    v.vault = std::make_unique<VaultManager>([base]() -> std::optional<QString> { return base; }, *v.database);
    if (!v.vault->createVault(QStringLiteral("benchmark password")))
        std::abort();
    const SymmetricKey key = *v.vault->getMasterKey();
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const Status filled = v.database->transaction([&]() -> Status {
        for (int i = 0; i < count; ++i) {
            VaultObject item;
            const bool folder = i % 10 == 0;
            item.type = folder ? VaultObjectType::folder : VaultObjectType::file;
            const QString name = folder ? QStringLiteral("Folder %1").arg(i) : QStringLiteral("%1photo_%2.JPG").arg(i % 3 == 0 ? QStringLiteral("IMG ") : QStringLiteral("img ")).arg(count - i);
            item.name = CryptoEngine::shared().encrypt(name.toUtf8(), key)->ciphertext;
            item.size = folder ? 0 : 1000 + i;
            item.createdAt = start.addMSecs(i);
            item.modifiedAt = item.createdAt;
            if (auto inserted = v.database->insertObject(item); !inserted)
                return inserted;
        }
        return {};
    });
    if (!filled)
        std::abort();
    v.items = count;
    return v;
}

void BM_LoadFolderColdCache(benchmark::State& state)
{
    Vault& v = vaultWith(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto service = std::make_unique<FileManagerService>(*v.vault, *v.database);
        state.ResumeTiming();
        service->load(Listing::folder());
        state.PauseTiming();
        if (service->items().size() != v.items)
            state.SkipWithError("wrong item count");
        service.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadFolderColdCache)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchAllFoldersWarmCache(benchmark::State& state)
{
    Vault& v = vaultWith(static_cast<int>(state.range(0)));
    FileManagerService service(*v.vault, *v.database);
    // The first search opens every name; the ones after it find them in the cache.
    if (service.searchAllFolders(QStringLiteral("photo_1")).result().empty())
        state.SkipWithError("no hits");
    for (auto _ : state) {
        const std::vector<PlacedItem> hits = service.searchAllFolders(QStringLiteral("PHOTO_12")).result();
        benchmark::DoNotOptimize(hits.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SearchAllFoldersWarmCache)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
