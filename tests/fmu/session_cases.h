// The cases both FMI versions' tests run in the same way, over a session
// (fmi2_session, fmi3_session): the closed-loop trajectory stepped through
// an instance, every function in every state of the FMI state machine, and
// calls that must be refused and change nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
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

// A serialised state of format version 1, written by the FMU of the
// release before the record carried the holding call's memo (commit
// 42ab78d built with DQ_SINCOS=exact, the variant the FMUs step now;
// fmi3SerializeFMUState) after the first 1500 steps of the standard
// trajectory.
constexpr std::size_t FORMAT1_STATE_STEPS = 1500;
constexpr std::size_t FORMAT1_STATE_BYTES = 376;  // tag, version, mode and 45 doubles

inline std::vector<unsigned char> format1_state()
{
    std::ifstream in(DQ_FMU_FIXTURES "/state_format1.bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

// The standard trajectory on another DC link, the phases rotated.
inline trajectory other_trajectory()
{
    trajectory b = standard_trajectory();
    for (input_row& in : b.inputs) {
        in = {in[0] * 0.5, in[2], in[3], in[1]};
    }
    return b;
}

// Steps a through first and b through second, call by call in turn, from
// where each stands: each gives the controller's outputs of its own run.
template <typename Session>
void expect_independent(Session& first, const trajectory& a, Session& second, const trajectory& b)
{
    std::vector<value_row> rows_a, rows_b;
    for (std::size_t k = 0; k < a.steps(); ++k) {
        first.call(a.call(k));
        second.call(b.call(k));
        rows_a.push_back(first.outputs());
        rows_b.push_back(second.outputs());
    }
    EXPECT_EQ(first_difference(rows_a, controller_outputs(a)), "");
    EXPECT_EQ(first_difference(rows_b, controller_outputs(b)), "");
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

// A fresh instance brought into state: Step Mode after one step of the
// trajectory, Terminated after that step.
template <typename Session>
void bring_to(Session& s, reached state)
{
    if (state == reached::instantiated) {
        return;
    }
    ASSERT_EQ(s.enter_initialization(), Session::STATUS_OK);
    if (state == reached::initialization) {
        return;
    }
    ASSERT_EQ(s.exit_initialization(), Session::STATUS_OK);
    s.call(standard_trajectory().call(0));
    if (state == reached::terminated) {
        ASSERT_EQ(s.terminate(), Session::STATUS_OK);
    }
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
template <typename Session, typename Call>
void expect_rules_hold(const std::vector<state_rule<Call>>& rules, const char* (*state_name)(reached),
                       const char* not_allowed_in)
{
    for (const state_rule<Call>& rule : rules) {
        for (reached state : EVERY_STATE) {
            SCOPED_TRACE(std::string(rule.function) + " in " + state_name(state));
            Session s;
            bring_to(s, state);
            const auto before = s.snapshot();
            const auto status = rule.call(s.f(), s.handle());
            if (contains(rule.allowed, state)) {
                EXPECT_EQ(status, Session::STATUS_OK);
                continue;
            }
            EXPECT_EQ(status, Session::STATUS_ERROR);
            ASSERT_EQ(s.log.messages.size(), 1u);
            EXPECT_EQ(s.log.messages[0].rfind(std::string(rule.function) + ": ", 0), 0u) << s.log.messages[0];
            EXPECT_EQ(s.log.statuses[0], Session::STATUS_ERROR);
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

// Each case on a fresh instance in Step Mode after one step: refused,
// logged, nothing changed.
template <typename Session, typename Call>
void expect_refused(const std::vector<refused_call<Call>>& cases)
{
    for (const refused_call<Call>& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        bring_to(s, reached::stepping);
        const auto before = s.snapshot();
        EXPECT_EQ(c.call(s.f(), s.handle()), Session::STATUS_ERROR);
        EXPECT_TRUE(s.log.mentions(c.logged)) << s.log.last();
        EXPECT_EQ(s.snapshot(), before);
    }
}

}  // namespace fmu_test
