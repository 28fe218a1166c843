#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>

class TPingThread;

// What the result handling reads of a finished worker, copied so that the worker can end at once.
struct TPingResult
{
    QString PingHostName;
    std::int32_t PingSize = 0;
    std::int32_t PingTimeout = 0;
    std::int32_t PingTTL = 0;
    std::int32_t PingId = 0;
    QString ReplyIPAddr;
    std::uint32_t ReplyStatus = 0;
    std::uint32_t ReplyRTT = 0;
    std::uint16_t ReplyDataSize = 0;
    std::int32_t ReplyTotal = 0;
    std::int32_t ErrCode = 0;
    QString ErrString;
    QString ProbeError;
    bool ProbeNoPermission = false;

    static TPingResult Of(const TPingThread& worker);
};

// Completions wait here and are handled in slices of about SliceMs from a zero timer, so the event loop turns
// between slices however many results arrive at once, and no result is handled inside another's event pass.
class TResultQueue : public QObject
{
public:
    explicit TResultQueue(QObject* parent);

    std::function<void(const TPingResult&)> OnResult;
    // Around each slice (one transaction for its inserts).
    std::function<void()> OnSliceBegin;
    std::function<void()> OnSliceEnd;
    int SliceMs = 10;

    void Append(TPingResult result);
    // Results of a stopped cycle: dropped unhandled.
    void Clear();
    // Handles every waiting result now, in one slice (the program ends).
    void DrainAll();
    qsizetype Pending() const { return qsizetype(m_items.size()); }

private:
    void drain();

    std::deque<TPingResult> m_items;
    QTimer m_timer;
    bool m_draining = false; // a slice is running (an error box inside it may spin the event loop)
};
