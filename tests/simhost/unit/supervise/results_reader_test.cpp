// What the parent takes from the results ring: only whole records, in sequence, with their
// checks right; the rest is damage the module did, named where it is.
#include "tools/simhost/supervise/results_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

using simhost::channel::element_change;
using simhost::channel::result_header;

// A channel with a results ring, and the child's side of it: records put as the session puts
// them.
class ring {
public:
    explicit ring(uint32_t capacity = 4096) {
        job_.panel_size = 256;
        job_.sound_size = 256;
        job_.stream_results = 1;
        job_.results_capacity = capacity;
        // The block is placed at the start of this memory, so the allocation asks for 64-byte
        // alignment outright; the braces zero the bytes before anything is put.
        memory_.reset(new (std::align_val_t{64})
                          std::byte[simhost::channel::region_size(0, 0, capacity)]{});
        b_ = new (memory_.get()) simhost::channel::block{};
        b_->job = job_;
    }
    // The block was made by placement new, so its destructor is called by hand here; the bytes
    // under it are freed afterwards, when memory_ is destroyed.
    ~ring() { b_->~block(); }
    ring(const ring&) = delete;
    ring& operator=(const ring&) = delete;

    simhost::channel::block& block() { return *b_; }
    const simhost::channel::job_spec& job() const { return job_; }

    // A record as the child makes it, not yet put.
    std::vector<std::byte> record(uint32_t sequence, std::vector<element_change> changes = {}) {
        result_header h{};
        h.sequence = sequence;
        h.call = sequence * 2;
        h.entry = 5;
        h.has_value = 1;
        h.changes = static_cast<uint32_t>(changes.size());
        h.handles = {1, 2, 3, 4};
        // The check is taken last, over the finished header and the changes. A byte altered after
        // this no longer agrees with it, which the damage cases below rely on.
        h.check = simhost::channel::result_check(h, changes.data());
        std::vector<std::byte> bytes(sizeof h + changes.size() * sizeof(element_change));
        std::memcpy(bytes.data(), &h, sizeof h);
        // An empty vector's data() may be null, and memcpy may not be given a null pointer even
        // for zero bytes.
        if (!changes.empty())
            std::memcpy(bytes.data() + sizeof h, changes.data(),
                        changes.size() * sizeof changes[0]);
        return bytes;
    }

    // Copies the bytes in at the running total modulo the capacity, then stores the new total. The
    // count goes last, so a reader that goes by it finds the bytes already there. The bytes need
    // not be a whole record.
    void put(const std::vector<std::byte>& bytes) {
        std::byte* area = simhost::channel::results_of(*b_, job_);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            area[(written_ + i) % job_.results_capacity] = bytes[i];
        written_ += bytes.size();
        b_->results.written.store(written_);
    }

private:
    // Memory from the aligned form of new must go back through the aligned form of delete, which
    // unique_ptr's default deleter would not call here.
    struct aligned_delete {
        void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t{64}); }
    };
    simhost::channel::job_spec job_{};
    std::unique_ptr<std::byte[], aligned_delete> memory_;
    simhost::channel::block* b_ = nullptr;
    // Bytes put so far, never reduced modulo the capacity. It is kept apart from the shared count,
    // so the next put restores that count after a test has overwritten it.
    uint64_t written_ = 0;
};

// A record with one change is 48 bytes, so in a ring of 256 the sixth starts at 240 and has its
// last 32 bytes at the front. Forty records go round several times.
TEST(ResultsReader, TakesWholeRecordsInSequenceAndDigestsThem) {
    ring r(256); // small, so that records wrap round its end
    std::vector<uint32_t> seen;
    simhost::results_reader reader(
        r.block(), r.job(),
        [&](const result_header& h, const element_change*) { seen.push_back(h.sequence); });
    simhost::channel::running_hash digest;
    for (uint32_t n = 1; n <= 40; ++n) {
        const auto bytes = r.record(n, {{1, 22, static_cast<int32_t>(n)}});
        // The digest runs over the raw bytes of the records, header and changes, in the order they
        // were put.
        digest.add(bytes.data(), bytes.size());
        // Half a record, then the rest: nothing is handed over half.
        r.put({bytes.begin(), bytes.begin() + 10});
        reader.take();
        // With 10 bytes of record n there, only the n - 1 before it have been handed over; the
        // reader has to leave the part where it is and find it again at the next take.
        EXPECT_EQ(seen.size(), n - 1);
        r.put({bytes.begin() + 10, bytes.end()});
        reader.take();
    }
    EXPECT_EQ(reader.damage(), "");
    EXPECT_EQ(seen.size(), 40u);
    EXPECT_EQ(reader.count(), 40u);
    EXPECT_EQ(reader.digest(), digest.value());
}

// Each case puts one good record, has it taken, and then does a single kind of damage, so the
// reader is expecting record 2 when it meets it.
TEST(ResultsReader, NamesTheDamageTheModuleDid) {
    struct Case {
        const char* name;
        void (*damage)(ring& r);
        const char* says;
    };
    const Case cases[] = {
        {"a record skipped", [](ring& r) { r.put(r.record(3)); }, "record 2 is numbered 3"},
        {"a record rewritten",
         [](ring& r) {
             auto bytes = r.record(2);
             // Changed after record() worked out the check, which therefore still belongs to the
             // old bytes.
             bytes[offsetof(result_header, handles) + 8] = std::byte{9}; // the reverser
             r.put(bytes);
         },
         "record 2 fails its check"},
        {"more changes than the arrays have",
         [](ring& r) {
             auto bytes = r.record(2);
             const uint32_t many = 100000;
             // Only the header's count is changed; no changes follow it. The message expected is
             // about the count, not the check, so a count this large has to be caught as such.
             std::memcpy(bytes.data() + offsetof(result_header, changes), &many, sizeof many);
             r.put(bytes);
         },
         "record 2 holds 100,000 changes"},
        {"the count written goes back", [](ring& r) { r.block().results.written.store(3); },
         "went from 48 to 3"},
        {"the count written jumps past the ring",
         [](ring& r) { r.block().results.written.store(1u << 30); },
         "went from 48 to 1,073,741,824"},
    };
    for (const Case& c : cases) {
        ring r;
        int handed = 0;
        simhost::results_reader reader(
            r.block(), r.job(), [&](const result_header&, const element_change*) { ++handed; });
        r.put(r.record(1, {{1, 22, 1}}));
        reader.take();
        c.damage(r);
        reader.take();
        EXPECT_NE(reader.damage().find(c.says), std::string::npos)
            << c.name << ": " << reader.damage();
        EXPECT_EQ(handed, 1) << c.name;
        // Nothing more is taken once the ring is damaged.
        r.put(r.record(2));
        // This record has the right number and a right check, and put() has set the count from its
        // own total again. What keeps it from being handed over is the damage already found.
        reader.take();
        EXPECT_EQ(handed, 1) << c.name;
    }
}

} // namespace
