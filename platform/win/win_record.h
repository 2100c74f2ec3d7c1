// The record and script of a call that headless tests answer (message boxes, file dialogs, help): the last
// MAX calls and their total, and the answers queued for the next calls. Guarded by a lock of its own, never
// held across a call out of the layer.
#pragma once

#include <deque>
#include <mutex>
#include <utility>

namespace win {

template <typename Call, typename Answer>
class Recorder {
public:
    static constexpr size_t MAX = 64;

    // Replaces the script with its first MAX answers.
    void script(std::deque<Answer> answers) {
        if (answers.size() > MAX) answers.resize(MAX);
        std::lock_guard<std::mutex> lk(mu_);
        script_ = std::move(answers);
    }
    // Takes the next scripted answer into *out: true, or false when none is left.
    bool next(Answer* out) {
        std::lock_guard<std::mutex> lk(mu_);
        if (script_.empty()) return false;
        *out = script_.front();
        script_.pop_front();
        return true;
    }
    void record(const Call& call) {
        std::lock_guard<std::mutex> lk(mu_);
        calls_.push_back(call);
        if (calls_.size() > MAX) calls_.pop_front();
        total_++;
    }
    int count() {
        std::lock_guard<std::mutex> lk(mu_);
        return total_;
    }
    int call(int index, Call* out) {
        std::lock_guard<std::mutex> lk(mu_);
        int first = total_ - (int)calls_.size();
        if (!out || index < first || index >= total_) return 0;
        *out = calls_[(size_t)(index - first)];
        return 1;
    }
    void reset() {
        std::lock_guard<std::mutex> lk(mu_);
        script_.clear();
        calls_.clear();
        total_ = 0;
    }

private:
    std::mutex mu_;
    std::deque<Answer> script_;
    std::deque<Call> calls_;
    int total_ = 0;
};

}  // namespace win
