// What an FMU logged through the importer's logger, message by message,
// whichever FMI version's logger recorded it.
#pragma once

#include <string>
#include <vector>

namespace fmu_test {

template <typename Status>
struct importer_log {
    std::vector<std::string> messages;
    std::vector<std::string> categories;
    std::vector<Status> statuses;

    void record(Status status, const char* category, const char* message)
    {
        messages.emplace_back(message);
        categories.emplace_back(category);
        statuses.push_back(status);
    }
    bool mentions(const std::string& fragment) const
    {
        for (const std::string& m : messages) {
            if (m.find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::string last() const { return messages.empty() ? "nothing logged" : messages.back(); }
};

}  // namespace fmu_test
