// The LwM2M core's serializers on an instance of 100 integer resources, each
// against a flat baseline measured in the same run: a TLV writer that puts a
// header and a memcpy per value, a JSON writer with one snprintf per element,
// a walk over the TLV headers, and jsmn's tokenizer over the JSON payload.
// Targets: TLV encode at most 4 times the flat writer, JSON encode at most 3
// times; TLV decode at most 40 times the header walk, JSON decode at most 10
// times the tokenizer. A 1000-resource instance costs at most 12 times the
// 100-resource one in TLV both ways and in JSON encode.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/serdes/lwm2m_json.h"
#include "lwm2m/core/serdes/lwm2m_serdes.h"
#include "lwm2m/core/serdes/lwm2m_tlv.h"

#define JSMN_STATIC
#define JSMN_PARENT_LINKS
#include <jsmn.h>

namespace {

// Measures what the TLV and JSON serializers cost beside minimal code that handles the same data.
// An Instance holds one set of integers twice: as a resource tree with definitions for the
// serializers, and as plain numbers and encoded bytes for the flat writers. measure() builds one
// and times both sides, and BM_Lwm2mSerializers runs it for 100 and 1000 resources and prints the
// ratios. A missed target only marks its printed line; the run does not fail.
struct Instance {
    Lwm2mCoreContext *core = nullptr;
    Lwm2mTreeNode *tree = nullptr;
    std::vector<std::vector<uint8_t>> be;  // each value as TLV writes it
    std::vector<long long> values;
    explicit Instance(int n) {
        core = Lwm2mCore_New();
        Lwm2mCore_DefineObjectType(core, "bench", 5000, 1, 0, &core->default_object_handlers);
        tree = Lwm2mTreeNode_New(Lwm2mTreeNodeType_ObjectInstance, 0);
        for (int r = 0; r < n; r++) {
            Lwm2mCore_DefineResourceType(core, "r", 5000, r, ResourceTypeEnum_TypeInteger, 1, 0,
                                         Operations_RW, &core->default_resource_handlers);
            long long v = (long long)r * 99991;
            values.push_back(v);
            uint8_t tmp[16];
            int len = Lwm2mTlv_EncodeInteger(tmp, sizeof tmp, 0xC0, uint16_t(r), v);
            // The value is the tail of the entry, so the header is the total less 1, 2 or 4 value
            // bytes, chosen by range. Resource 0 holds 0 and takes 1 byte; resource 1 holds 99991,
            // above 32767, and takes 4. The largest, 999 * 99991 = 99891009, still fits 32 bits,
            // so 8 bytes are not needed.
            int h = len - (v >= -128 && v <= 127 ? 1 : v >= -32768 && v <= 32767 ? 2 : 4);
            be.emplace_back(tmp + h, tmp + len);
            Lwm2mTreeNode *res = Lwm2mTreeNode_New(Lwm2mTreeNodeType_Resource, r);
            // The lookup finds the resource type defined at the top of this same pass, so that
            // call must stay ahead of it.
            res->definition = Definition_LookupResourceDefinition(core->definitions, 5000, r);
            Lwm2mTreeNode *ri = Lwm2mTreeNode_New(Lwm2mTreeNodeType_ResourceInstance, 0);
            int64_t x = v;
            Lwm2mTreeNode_SetValue(ri, reinterpret_cast<uint8_t *>(&x), 8);
            Lwm2mTreeNode_AddChild(res, ri);
            Lwm2mTreeNode_AddChild(tree, res);
        }
    }
    // The tree goes first because its resource nodes point at definitions held by the core.
    ~Instance() {
        Lwm2mTreeNode_Delete(tree);
        Lwm2mCore_Delete(core);
    }
};

// Does no bounds check: the caller must give room for a header and up to 4 value bytes per
// resource.
int flat_tlv(const Instance &in, uint8_t *out) {
    int pos = 0;
    for (size_t r = 0; r < in.be.size(); r++) {
        pos += Lwm2mTlv_EncodeHeader(out + pos, 0xC0, uint16_t(r), int(in.be[r].size()));
        memcpy(out + pos, in.be[r].data(), in.be[r].size());
        pos += int(in.be[r].size());
    }
    return pos;
}

// Needs at least one value, because the last element's suffix closes the array. The buffer must
// hold the whole text: snprintf returns the length it wanted, so a cut write would push pos past
// size. The longest element here takes 25 characters, and measure() allows 64.
int flat_json(const Instance &in, char *out, size_t size) {
    int pos = snprintf(out, size, "{\"bn\":\"/5000/0/\",\"e\":[");
    for (size_t r = 0; r < in.values.size(); r++)
        pos += snprintf(out + pos, size - size_t(pos), "{\"n\":\"%zu\",\"v\":%lld}%s", r, in.values[r],
                        r + 1 < in.values.size() ? "," : "]");
    pos += snprintf(out + pos, size - size_t(pos), "}");
    return pos;
}

// Hops from header to header by header size plus value length without reading the values, the
// least work a decoder could do. Returns the entries passed, or -1 on a header that does not
// decode.
int walk_tlv(const uint8_t *p, int n) {
    int count = 0;
    for (int pos = 0; pos < n;) {
        int type, length;
        uint16_t id;
        int h = Lwm2mTlv_DecodeHeader(&type, &id, &length, p + pos, n - pos);
        if (h < 0) return -1;
        pos += h + length;
        count++;
    }
    return count;
}

struct Figures {
    double tlv_enc, tlv_dec, json_enc, json_dec, flat_tlv, walk, flat_json, tokenize;
};

Figures measure(int n) {
    Instance in(n);
    std::vector<uint8_t> buf(size_t(n) * 64 + 256);
    std::vector<char> text(size_t(n) * 64 + 256);
    Figures f{};
    int tlv_len = Lwm2mTlv_SerialiseObjectInstance(nullptr, in.tree, 5000, 0, buf.data(), int(buf.size()));
    // A copy, because the encode timings below keep overwriting buf while the decoder and the walk
    // need stable input.
    std::vector<uint8_t> tlv(buf.begin(), buf.begin() + tlv_len);
    f.tlv_enc = per_call(
        [&] { Lwm2mTlv_SerialiseObjectInstance(nullptr, in.tree, 5000, 0, buf.data(), int(buf.size())); });
    f.flat_tlv = per_call([&] { flat_tlv(in, buf.data()); });
    f.tlv_dec = per_call([&] {
        // Starts from null and is deleted in each call, so the decode figure includes building and
        // freeing the tree.
        Lwm2mTreeNode *t = nullptr;
        Lwm2mTlv_DeserialiseObjectInstance(nullptr, &t, in.core->definitions, 5000, 0, tlv.data(), tlv_len);
        Lwm2mTreeNode_Delete(t);
    });
    f.walk = per_call([&] { benchmark::DoNotOptimize(walk_tlv(tlv.data(), tlv_len)); });
    serdesContext *c = nullptr;
    f.json_enc = per_call([&] {
        Lwm2mJson_SerialiseObjectInstance(&c, in.tree, 5000, 0, reinterpret_cast<uint8_t *>(text.data()),
                                          int(text.size()));
    });
    f.flat_json = per_call([&] { flat_json(in, text.data(), text.size()); });
    // The decoder and the tokenizer both read the flat writer's text, so their input does not
    // depend on the JSON serializer.
    int json_len = flat_json(in, text.data(), text.size());
    std::string json(text.data(), size_t(json_len));
    f.json_dec = per_call([&] {
        Lwm2mTreeNode *t = nullptr;
        Lwm2mJson_DeserialiseObjectInstance(nullptr, &t, in.core->definitions, 5000, 0,
                                            reinterpret_cast<const uint8_t *>(json.data()), int(json.size()));
        Lwm2mTreeNode_Delete(t);
    });
    // jsmn makes 5 tokens per element (the object, two keys, two values) and 5 for the outer
    // object, its keys, the base name and the array. 100 resources need 505 of the 516 here; with
    // too few, jsmn_parse would stop with an error and the baseline would look too fast.
    std::vector<jsmntok_t> tokens(size_t(n) * 5 + 16);
    f.tokenize = per_call([&] {
        jsmn_parser p;
        jsmn_init(&p);
        benchmark::DoNotOptimize(
            jsmn_parse(&p, json.data(), json.size(), tokens.data(), unsigned(tokens.size())));
    });
    return f;
}

void BM_Lwm2mSerializers(benchmark::State &state) {
    Figures a{}, b{};
    for (auto _ : state) {
        a = measure(100);
        b = measure(1000);
    }
    // Times come in as seconds and are printed in microseconds.
    auto line = [](const char *what, double x, double base, double target) {
        printf("%-34s %9.2f us  baseline %8.2f us  ratio %6.2f  (target <= %.0f)%s\n", what, x * 1e6,
               base * 1e6, x / base, target, x / base <= target ? "" : "  MISSED");
    };
    line("TLV encode, 100 resources", a.tlv_enc, a.flat_tlv, 4);
    line("JSON encode, 100 resources", a.json_enc, a.flat_json, 3);
    line("TLV decode, 100 resources", a.tlv_dec, a.walk, 40);
    line("JSON decode, 100 resources", a.json_dec, a.tokenize, 10);
    // From here the baseline is the serializer's own time at 100 resources. Linear cost would give
    // a ratio of 10, so 12 leaves a fifth for overhead, while quadratic cost would come near 100.
    line("TLV encode, 1000 vs 100", b.tlv_enc, a.tlv_enc, 12);
    line("TLV decode, 1000 vs 100", b.tlv_dec, a.tlv_dec, 12);
    line("JSON encode, 1000 vs 100", b.json_enc, a.json_enc, 12);
}
BENCHMARK(BM_Lwm2mSerializers)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
