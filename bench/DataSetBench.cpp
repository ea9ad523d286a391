// The student list's data set on one page of 30 rows written by the
// development server's packet writer: loading it, reading every cell's text,
// and both as the grid does after each page load. Arg 0 gives ASCII names,
// arg 1 Chinese ones (which the load converts between GBK and UTF-8).
#include "ClientDataSet.h"
#include "DataPacket.h"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

using tarvo::devserver::kStudentPacketFields;
using tarvo::devserver::PacketRow;

// The field names handed to every SetXMLData call in these benchmarks.
const std::vector<std::string> kRequired{"Id",         "Name",    "Account",
                                         "verifycode", "RegDate", "DueDate"};

// Row i gets id 100000+i, the name "Student i" or the Chinese word plus i, account "138" followed
// by 10000000+i (i=0 gives 13810000000, 11 digits), code 654321+i, and a registration time 86400 s
// after the previous row's, with the due date from OneYearLater.
std::string StudentPage(bool chinese) {
    const long long start = 1700000000;
    std::vector<PacketRow> rows;
    for (int i = 0; i < 30; ++i) {
        const long long reg = start + i * 86400LL;
        rows.push_back({std::to_string(100000 + i),
                        (chinese ? std::string("\xE5\xAD\xA6\xE5\x91\x98") // 学员
                                 : std::string("Student ")) +
                            std::to_string(i),
                        "138" + std::to_string(10000000 + i), std::to_string(654321 + i),
                        tarvo::devserver::PacketDateTime(reg),
                        tarvo::devserver::PacketDateTime(tarvo::devserver::OneYearLater(reg))});
    }
    return tarvo::devserver::WriteDataPacket(
        {kStudentPacketFields.begin(), kStudentPacketFields.end()}, rows);
}

// Sums the byte lengths of all cell texts, so the result depends on every CellText call and
// DoNotOptimize keeps them all.
std::size_t ReadEveryCell(const TClientDataSet& ds) {
    std::size_t bytes = 0;
    const int fields = static_cast<int>(ds.Fields().size());
    for (int row = 0; row < ds.RecordCount(); ++row) {
        for (int field = 0; field < fields; ++field) {
            bytes += ds.CellText(row, field).size();
        }
    }
    return bytes;
}

void BmLoadPage(benchmark::State& state) {
    // The packet is built once, outside the timed loop, so only SetXMLData is measured; the same
    // data set is reloaded each iteration.
    const std::string packet = StudentPage(state.range(0) != 0);
    TClientDataSet ds;
    for (auto _ : state) {
        ds.SetXMLData(packet, kRequired);
        benchmark::DoNotOptimize(ds.RecordCount());
    }
    // Turns the per-iteration packet size into a bytes-per-second figure in the report.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
    state.counters["packet_bytes"] = static_cast<double>(packet.size());
}
BENCHMARK(BmLoadPage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BmReadEveryCell(benchmark::State& state) {
    TClientDataSet ds;
    // Loaded once before the loop, so only the cell reads are timed.
    ds.SetXMLData(StudentPage(state.range(0) != 0), kRequired);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadEveryCell(ds));
    }
}
BENCHMARK(BmReadEveryCell)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The grid's full cost per page: a reload followed by reading every cell, both inside the timed
// loop.
void BmLoadPageAndReadEveryCell(benchmark::State& state) {
    const std::string packet = StudentPage(state.range(0) != 0);
    TClientDataSet ds;
    for (auto _ : state) {
        ds.SetXMLData(packet, kRequired);
        benchmark::DoNotOptimize(ReadEveryCell(ds));
    }
}
BENCHMARK(BmLoadPageAndReadEveryCell)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
