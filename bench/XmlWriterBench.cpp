// XmlWriter against libxml2's xmlTextWriter on the same document: a root element holding N elements of
// ten attributes each (numbers, texts of which some need escaping, a flag), as a drive list looks.
#include <benchmark/benchmark.h>
#include <libxml/xmlwriter.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/TarnBenchSupport.h"
#include "storlib/XmlWriter.h"

namespace {

// One element's values, held ready in memory so that both writers format the same data and neither
// is timed building it.
struct Row {
    int adapter, channel, device;
    unsigned long blocks;
    int state;
    unsigned short blockSize;
    std::string vendor, product, serial;
    bool healthy;
};

// The table is kept between calls and rebuilt only when another size is asked for, so repeated
// runs of one size reuse it. A reference handed out earlier sees the new rows after such a
// rebuild.
const std::vector<Row>& rows(size_t n) {
    static std::vector<Row> table;
    if (table.size() != n) {
        table.clear();
        for (size_t i = 0; i < n; ++i) {
            char serial[32];
            std::snprintf(serial, sizeof serial, "SN%08zu", i * 7919);
            // Row 300, for example, gets adapter 1, channel 12, device 44 and state 0; 300 divides
            // by 4 and by 3, so its product needs escaping and it is not healthy.
            table.push_back(Row{int(i / 256), int(i % 16), int(i % 256), 1953525168ul + i, int(i % 5), 512,
                                "TARNSIM", i % 4 == 0 ? "Disk <fast> & big" : "Disk 2000", serial, i % 3 != 0});
        }
    }
    return table;
}

// The pointer comes by reference because the writer works through its address; the caller must
// read and free the text through that same variable afterwards.
void writeWithXmlWriter(const std::vector<Row>& table, char*& text) {
    XmlWriter w(&text);
    w.writeRaw("<drives>\n");
    for (const Row& r : table) {
        // The tag stays open here: the attributes must all follow before the raw "/>" ends it.
        w.writeRaw("<physicalDrive");
        w.writeAttribute("adapterID", r.adapter);
        w.writeAttribute("channelID", r.channel);
        w.writeAttribute("deviceID", r.device);
        w.writeAttribute("blocks", r.blocks);
        w.writeAttribute("state", r.state);
        w.writeAttribute("blockSize", r.blockSize);
        w.writeAttribute("vendor", r.vendor.c_str());
        w.writeAttribute("product", r.product.c_str());
        w.writeAttribute("serial", r.serial.c_str());
        w.writeAttribute("healthy", r.healthy);
        w.writeRaw("/>\n");
    }
    w.writeRaw("</drives>\n");
}

void BM_XmlWriter(benchmark::State& state) {
    const auto& table = rows(size_t(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        // Each iteration starts from a new text and frees it, so allocation and growth are part of
        // the measured time, as they are for libxml2 below.
        char* text = newXmlText();
        writeWithXmlWriter(table, text);
        bytes = std::char_traits<char>::length(text);
        benchmark::DoNotOptimize(text);
        freeXmlText(text);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["elements"] = double(table.size());
}

void BM_XmlTextWriter(benchmark::State& state) {
    const auto& table = rows(size_t(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        xmlBufferPtr buffer = xmlBufferCreate();
        xmlTextWriterPtr w = xmlNewTextWriterMemory(buffer, 0);
        xmlTextWriterStartElement(w, BAD_CAST "drives");
        for (const Row& r : table) {
            xmlTextWriterStartElement(w, BAD_CAST "physicalDrive");
            xmlTextWriterWriteFormatAttribute(w, BAD_CAST "adapterID", "%d", r.adapter);
            xmlTextWriterWriteFormatAttribute(w, BAD_CAST "channelID", "%d", r.channel);
            xmlTextWriterWriteFormatAttribute(w, BAD_CAST "deviceID", "%d", r.device);
            // The cast suits "%d" and loses nothing here: the largest value, 1953525168 + 9999, is
            // still below the int limit of 2147483647.
            xmlTextWriterWriteFormatAttribute(w, BAD_CAST "blocks", "%d", int(r.blocks));
            xmlTextWriterWriteFormatAttribute(w, BAD_CAST "state", "%d", r.state);
            xmlTextWriterWriteFormatAttribute(w, BAD_CAST "blockSize", "%d", int(r.blockSize));
            xmlTextWriterWriteAttribute(w, BAD_CAST "vendor", BAD_CAST r.vendor.c_str());
            xmlTextWriterWriteAttribute(w, BAD_CAST "product", BAD_CAST r.product.c_str());
            xmlTextWriterWriteAttribute(w, BAD_CAST "serial", BAD_CAST r.serial.c_str());
            xmlTextWriterWriteAttribute(w, BAD_CAST "healthy", BAD_CAST(r.healthy ? "true" : "false"));
            // Nothing was written inside the element, so libxml2 closes it in the short "/>" form.
            xmlTextWriterEndElement(w);
        }
        xmlTextWriterEndElement(w);
        // Output may still sit in the writer; without the flush the length read next could fall
        // short.
        xmlTextWriterFlush(w);
        bytes = size_t(xmlBufferLength(buffer));
        benchmark::DoNotOptimize(xmlBufferContent(buffer));
        // The writer goes first, since it still refers to the buffer.
        xmlFreeTextWriter(w);
        xmlBufferFree(buffer);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["elements"] = double(table.size());
}

// The "min" row is computed over repetitions, so it appears only when the run repeats each
// benchmark.
BENCHMARK(BM_XmlWriter)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", tarnbench::fastest);
BENCHMARK(BM_XmlTextWriter)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", tarnbench::fastest);

}  // namespace

BENCHMARK_MAIN();
