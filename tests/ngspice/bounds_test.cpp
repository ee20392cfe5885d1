// The bound on ngspice's time points while it runs: a run whose own steps
// need more points than the bound stops there, with the bound's message,
// and hands no call beyond it to the consumer.
#include <gtest/gtest.h>

#include <string>

#include "host/ngspice/ngspice_engine.h"
#include "loader/block_loader.h"

namespace {

struct counter : host::step_consumer {
    std::size_t calls = 0;
    bool finished = false;
    void step(const host::step_record&) override { ++calls; }
    void finish(const host::run_end&) override { finished = true; }
};

TEST(NgspiceBounds, ARunThatNeedsMorePointsThanItsBoundStopsThere)
{
    const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
    host::scenario s;
    s.duration = 0.015;  // at least 1,500 points at the print step, about 6,600 with the edges
    host::ngspice_options o;
    o.max_points = 2000;
    counter c;
    std::string message;
    try {
        host::run_ngspice(s, lib.simuser(), host::model_kind::switching, o, c);
    } catch (const host::ngspice_error& e) {
        message = e.what();
    }
    EXPECT_NE(message.find("ngspice took 2000 time points by t = "), std::string::npos) << message;
    EXPECT_NE(message.find(" s of 0.015 s, the most a run may take (ngspice keeps every point in memory); shorten "
                           "--duration"),
              std::string::npos)
        << message;
    EXPECT_FALSE(c.finished);
    EXPECT_LE(c.calls, 2000u);
}

TEST(NgspiceBounds, ARunThatNeedsMorePointsAtItsLongestStepIsRefusedBeforeItStarts)
{
    const loader::block_library lib = loader::block_library::open_fresh(DQ_BLOCK_PATH);
    host::scenario s;
    s.duration = 0.03;  // 3,000 points at the print step of 10 us
    host::ngspice_options o;
    o.max_points = 2000;
    counter c;
    EXPECT_THROW(host::run_ngspice(s, lib.simuser(), host::model_kind::switching, o, c), host::limit_error);
    EXPECT_EQ(c.calls, 0u);
}

}  // namespace
