/*
 * Checks the heap size advice for a machine and a workload, its JSON form, the system probe, the
 * reader for workload JSON and the choice of heap for an instance. The advice tests pass the total
 * memory in, so their figures do not depend on the machine running them; only the probe test reads
 * the real one. The instance tests build on the same advice and reuse its figures for a 65536 MB
 * machine.
 */
#include "core/launch/memory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_record.hpp"

namespace kavro {
namespace {

// The figures fit a reserve of 35 percent with a floor of 4096 MB, reduced where the heap would
// drop below 1024 MB. For 12288 MB the reserve is 4300, leaving 7988, which rounds down to 7936, a
// multiple of 256. At 512 MB the reserve is 0 and the 1024 MB heap floor still holds. Modpack
// advice levels off at 10240, reached by 296 mods as well as 300.
TEST(MemoryAdvice, WorkedTable) {
  struct Row {
    std::uint32_t total;
    Workload workload;
    std::uint32_t reserve, max_safe, recommended;
    bool limited;
  };
  const Row rows[] = {
      {2048, {WorkloadKind::vanilla, 0}, 1024, 1024, 1024, true},
      {4096, {WorkloadKind::optimized, 0}, 3072, 1024, 1024, true},
      {6144, {WorkloadKind::optimized, 0}, 4096, 2048, 2048, true},
      {8192, {WorkloadKind::optimized, 0}, 4096, 4096, 4096, false},
      {12288, {WorkloadKind::modpack, 100}, 4300, 7936, 5376, false},
      {16384, {WorkloadKind::vanilla, 0}, 5734, 10496, 3072, false},
      {16384, {WorkloadKind::modpack, 200}, 5734, 10496, 7936, false},
      {32768, {WorkloadKind::modpack, 300}, 11468, 21248, 10240, false},
      {512, {WorkloadKind::optimized, 0}, 0, 1024, 1024, true},
      {65536, {WorkloadKind::modpack, 40}, 22937, 42496, 4096, false},
      {65536, {WorkloadKind::modpack, 296}, 22937, 42496, 10240, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.total << " MB, mods " << row.workload.mods);
    const auto plan = memory_advice(row.total, row.workload);
    EXPECT_EQ(plan.reserved_for_system_mb, row.reserve);
    EXPECT_EQ(plan.max_safe_mb, row.max_safe);
    EXPECT_EQ(plan.recommended_mb, row.recommended);
    // The reason mentions a limit only when the advice was cut. At 8192 MB the wanted 4096 equals
    // the safe maximum, so nothing was cut and the text stays silent.
    EXPECT_EQ(plan.reason.find("Limited to") != std::string::npos, row.limited) << plan.reason;
    EXPECT_EQ(plan.recommended_mb % 256, 0u);
    EXPECT_LE(plan.recommended_mb, plan.max_safe_mb);
  }
}

// The limit is a sentence appended to the workload's usual text, which stays the same in both
// cases.
TEST(MemoryAdvice, LimitedReasonNamesHeapAndReserve) {
  EXPECT_EQ(memory_advice(4096, {WorkloadKind::optimized, 0}).reason,
            "The performance mods keep the heap small; 4 GB leaves headroom for high render distances. Limited to "
            "1024 MB so the system keeps 3072 MB.");
  EXPECT_EQ(memory_advice(8192, {WorkloadKind::optimized, 0}).reason,
            "The performance mods keep the heap small; 4 GB leaves headroom for high render distances.");
}

TEST(MemoryAdvice, PageForm) {
  EXPECT_EQ(serialize_memory_plan(MemoryPlan{4096, 4096, 4096, "r\"x"}),
            R"({"recommended_mb":4096,"max_safe_mb":4096,"reserved_for_system_mb":4096,"reason":"r\"x"})");
}

// The values differ by machine, so only lower bounds and the system name's prefix are checked; the
// prefix ties this test to Linux.
TEST(MemoryAdvice, ProbeReadsThisMachine) {
  const auto info = probe_system();
  EXPECT_GT(info.total_memory_mb, 0u);
  EXPECT_GT(info.cpu_threads, 0u);
  EXPECT_TRUE(info.os.starts_with("Linux ")) << info.os;
}

// A workload reads from an object or from an array of kind and mods. A mod count is required for
// modpack, may be absent or null for optimized, and is refused for vanilla when it is a number.
// Unknown keys are skipped, but a repeated key is refused even with an equal value.
TEST(WorkloadReader, Cases) {
  struct Case {
    std::string_view text;
    std::optional<Workload> expected;  // none: refused
    // An empty part is found in every string, so such a case only requires that the read fails.
    std::string_view message_part = "";
  };
  const Case cases[] = {
      {R"({"kind":"optimized"})", Workload{WorkloadKind::optimized, 0}},
      {R"({"kind":"optimized","mods":null})", Workload{WorkloadKind::optimized, 0}},
      {R"({"mods":7,"kind":"modpack"})", Workload{WorkloadKind::modpack, 7}},
      {R"({"kind":"modpack","mods":0,"other":1})", Workload{WorkloadKind::modpack, 0}},
      {R"(["vanilla",null])", Workload{WorkloadKind::vanilla, 0}},
      {R"(["modpack",12])", Workload{WorkloadKind::modpack, 12}},
      {R"({"kind":"modpack"})", std::nullopt, "missing field `mods`"},
      {R"({"mods":3})", std::nullopt, "missing field `kind`"},
      {R"({"kind":"huge"})", std::nullopt, "unknown variant `huge`"},
      {R"({"kind":"vanilla","kind":"vanilla"})", std::nullopt, "duplicate field `kind`"},
      {R"({"kind":"modpack","mods":-1})", std::nullopt, ""},
      {R"({"kind":"modpack","mods":1.5})", std::nullopt, ""},
      {R"({"kind":"vanilla","mods":3})", std::nullopt, ""},
      {R"(["modpack",1,2])", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = json::read<Workload>(c.text);
    if (c.expected) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, *c.expected);
    } else {
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().message.find(c.message_part), std::string::npos) << read.error().message;
    }
  }
}

TEST(RecommendedHeap, InstanceHeapAndWorkloads) {
  // A heap set on the instance is returned as it stands, neither rounded to 256 nor weighed
  // against mods or memory.
  Instance fixed = default_instance();
  fixed.memory_mb = 777;
  EXPECT_EQ(recommended_heap_mb(fixed, 500, 65536), 777u);
  EXPECT_EQ(recommended_heap_mb(fixed, 0), 777u);

  // Without a mod loader the 200 mods do not count, and the answer is the vanilla figure.
  Instance vanilla = default_instance();
  vanilla.loader = Loader::vanilla;
  EXPECT_EQ(recommended_heap_mb(vanilla, 200, 65536), 3072u);

  // At 40 mods the optimized and the modpack advice are both 4096; from 41 the result is compared
  // with the modpack advice directly. With 65536 MB the safe maximum of 42496 never cuts these
  // figures.
  Instance fabric = default_instance();
  fabric.loader = Loader::fabric;
  EXPECT_EQ(recommended_heap_mb(fabric, 40, 65536), 4096u);
  EXPECT_EQ(recommended_heap_mb(fabric, 41, 65536), memory_advice(65536, {WorkloadKind::modpack, 41}).recommended_mb);
  EXPECT_EQ(recommended_heap_mb(fabric, 100, 65536), 5376u);
}

}  // namespace
}  // namespace kavro
