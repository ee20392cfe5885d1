// The cases both FMI versions' tests run in the same way, over a session
// (fmi2_session, fmi3_session): the closed-loop trajectory stepped through
// an instance, every function in every state of the FMI state machine, and
// calls that must be refused and change nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "closed_loop.h"
#include "fmu/variables.h"
#include "fmu_compare.h"

namespace fmu_test {

inline const trajectory& standard_trajectory()
{
    static const trajectory t = closed_loop_trajectory();
    return t;
}

// The outputs of steps from to to of t through one FMU instance.
template <typename Session>
std::vector<value_row> run(Session& s, const trajectory& t, std::size_t from, std::size_t to)
{
    std::vector<value_row> rows;
    for (std::size_t k = from; k < to; ++k) {
        s.call(t.call(k));
        rows.push_back(s.outputs());
    }
    return rows;
}

inline std::vector<output_row> tail(const std::vector<output_row>& rows, std::size_t from)
{
    return {rows.begin() + static_cast<std::ptrdiff_t>(from), rows.end()};
}

// ---- the state machine ------------------------------------------------------------------

enum class reached { instantiated, initialization, stepping, terminated };
constexpr reached EVERY_STATE[] = {reached::instantiated, reached::initialization, reached::stepping,
                                   reached::terminated};

inline bool contains(const std::vector<reached>& states, reached state)
{
    for (reached r : states) {
        if (r == state) {
            return true;
        }
    }
    return false;
}

template <typename Call>
struct state_rule {
    const char* function;
    std::vector<reached> allowed;  // empty: a capability the FMU does not have
    Call call;
};

// Each rule's call in every state, on a fresh instance brought there: where
// it is allowed it succeeds; elsewhere it fails, logs one error that names
// the function (and, for a call allowed somewhere, the state: after
// not_allowed_in) and changes nothing.
template <typename Session, typename Call, typename Status>
void expect_rules_hold(const std::vector<state_rule<Call>>& rules, void (*bring_to)(Session&, reached),
                       const char* (*state_name)(reached), const char* not_allowed_in, Status ok, Status error)
{
    for (const state_rule<Call>& rule : rules) {
        for (reached state : EVERY_STATE) {
            SCOPED_TRACE(std::string(rule.function) + " in " + state_name(state));
            Session s;
            bring_to(s, state);
            const auto before = s.snapshot();
            const Status status = rule.call(s.f(), s.handle());
            if (contains(rule.allowed, state)) {
                EXPECT_EQ(status, ok);
                continue;
            }
            EXPECT_EQ(status, error);
            ASSERT_EQ(s.log.messages.size(), 1u);
            EXPECT_EQ(s.log.messages[0].rfind(std::string(rule.function) + ": ", 0), 0u) << s.log.messages[0];
            EXPECT_EQ(s.log.statuses[0], error);
            EXPECT_EQ(s.log.categories[0], fmu::LOG_CATEGORY);
            if (!rule.allowed.empty()) {
                EXPECT_TRUE(s.log.mentions(not_allowed_in + std::string(state_name(state)))) << s.log.messages[0];
            }
            EXPECT_EQ(s.snapshot(), before);
        }
    }
}

// ---- refused calls ------------------------------------------------------------------------

template <typename Call>
struct refused_call {
    const char* name;
    Call call;
    const char* logged;
};

// Each case on a fresh instance in Step Mode after one step (bring_to):
// refused, logged, nothing changed.
template <typename Session, typename Call, typename Status>
void expect_refused(const std::vector<refused_call<Call>>& cases, void (*bring_to)(Session&, reached), Status error)
{
    for (const refused_call<Call>& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        bring_to(s, reached::stepping);
        const auto before = s.snapshot();
        EXPECT_EQ(c.call(s.f(), s.handle()), error);
        EXPECT_TRUE(s.log.mentions(c.logged)) << s.log.last();
        EXPECT_EQ(s.snapshot(), before);
    }
}

}  // namespace fmu_test
