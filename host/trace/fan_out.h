// Hands every step of a run to several consumers, in the order they were
// added.
#pragma once

#include <vector>

#include "host/trace/step_record.h"

namespace host {

class fan_out : public step_consumer {
public:
    void add(step_consumer& c) { consumers_.push_back(&c); }
    void step(const step_record& r) override
    {
        for (step_consumer* c : consumers_) {
            c->step(r);
        }
    }
    void finish(const run_end& end) override
    {
        for (step_consumer* c : consumers_) {
            c->finish(end);
        }
    }

private:
    std::vector<step_consumer*> consumers_;
};

}  // namespace host
