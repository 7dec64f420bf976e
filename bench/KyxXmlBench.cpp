// The Kyx pull reader against an in-place DOM parse of the same texts, and the writer's cost over texts
// of 1 and 8 MiB. Every parse runs on a fresh copy of the text (both parsers cut the text they read).
#include <benchmark/benchmark.h>

#include <cstring>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "bench/KyxConfigText.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/SimpleXmlReader.h"

namespace {

const std::string& configText() {
    static const std::string text = kyxConfigText(4);
    return text;
}

const std::string& smallText() {
    static const std::string text = kyxRequestAndStatusText();
    return text;
}

const std::string& textFor(const benchmark::State& state) { return state.range(0) == 0 ? configText() : smallText(); }

// A large text's copy is left out of the timing; a small text's copy (under 1 KiB, far below the parse)
// is timed for both parsers alike, because pausing the timer costs more than the parse itself.
void refresh(benchmark::State& state, std::vector<char>& copy, const std::string& text) {
    const bool large = text.size() > 4096;
    if (large) state.PauseTiming();
    std::memcpy(copy.data(), text.c_str(), text.size() + 1);
    if (large) state.ResumeTiming();
}

void BM_SimpleXmlReader(benchmark::State& state) {
    const std::string& text = textFor(state);
    std::vector<char> copy(text.size() + 1);
    size_t tokens = 0;
    for (auto _ : state) {
        refresh(state, copy, text);
        SimpleXmlReader reader(copy.data(), text.size());
        while (reader.next()) {
            benchmark::DoNotOptimize(reader.getAttributeValue());
            ++tokens;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["tokens"] = static_cast<double>(tokens) / static_cast<double>(state.iterations());
}

void BM_PugiInPlace(benchmark::State& state) {
    const std::string& text = textFor(state);
    std::vector<char> copy(text.size() + 1);
    for (auto _ : state) {
        refresh(state, copy, text);
        pugi::xml_document document;
        pugi::xml_parse_result result = document.load_buffer_inplace(copy.data(), text.size());
        if (!result) state.SkipWithError(result.description());
        benchmark::DoNotOptimize(document.first_child());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Argument 0: the configuration text of about 1 MiB; 1: the request and status text.
BENCHMARK(BM_SimpleXmlReader)->Arg(0)->Arg(1);
BENCHMARK(BM_PugiInPlace)->Arg(0)->Arg(1);

// Writing the configuration of 4 controllers (about 1 MiB) and 32 (about 8 MiB) into a growable writer
// that starts as the library's data writer does, at 32 KiB.
void BM_ApiXmlWriterConfig(benchmark::State& state) {
    const int controllers = static_cast<int>(state.range(0));
    size_t length = 0;
    for (auto _ : state) {
        ApiXmlWriter writer(32768);
        writeKyxConfig(writer, controllers);
        length = writer.getStream().getLength();
        benchmark::DoNotOptimize(writer.getStream().getText());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
    state.counters["MiB"] = static_cast<double>(length) / (1024.0 * 1024.0);
}

BENCHMARK(BM_ApiXmlWriterConfig)->Arg(4)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
