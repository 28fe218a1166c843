/*
 * Copies a finished worker's fields into a TPingResult and queues the results, handling them from
 * a zero-interval single-shot timer in slices of about SliceMs. OnSliceBegin and OnSliceEnd wrap
 * each slice. The m_draining flag keeps a slice from starting inside another, as when a handler
 * spins the event loop. DrainAll runs one unbounded slice.
 */
#include "agent/uResultQueue.h"

#include "ping/PingThrd.h"

#include <QElapsedTimer>

#include <climits>

TPingResult TPingResult::Of(const TPingThread& w)
{
    TPingResult r;
    r.PingHostName = w.PingHostName;
    r.PingSize = w.PingSize;
    r.PingTimeout = w.PingTimeout;
    r.PingTTL = w.PingTTL;
    r.PingId = w.PingId;
    r.ReplyIPAddr = w.ReplyIPAddr;
    r.ReplyStatus = w.ReplyStatus;
    r.ReplyRTT = w.ReplyRTT;
    r.ReplyDataSize = w.ReplyDataSize;
    r.ReplyTotal = w.ReplyTotal;
    r.ErrCode = w.ErrCode;
    r.ErrString = w.ErrString;
    r.ProbeError = w.ProbeError;
    r.ProbeNoPermission = w.ProbeNoPermission;
    return r;
}

TResultQueue::TResultQueue(QObject* parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &TResultQueue::drain);
}

void TResultQueue::Append(TPingResult result)
{
    m_items.push_back(std::move(result));
    // While a slice runs the timer is left alone; drain restarts it at its end if results remain.
    if (!m_draining && !m_timer.isActive())
        m_timer.start();
}

void TResultQueue::Clear()
{
    m_items.clear();
}

void TResultQueue::drain()
{
    if (m_draining || m_items.empty())
        return;
    m_draining = true;
    QElapsedTimer clock;
    clock.start();
    if (OnSliceBegin)
        OnSliceBegin();
    do {
        const TPingResult result = std::move(m_items.front());
        m_items.pop_front();
        if (OnResult)
            OnResult(result);
    } while (!m_items.empty() && clock.elapsed() < SliceMs);
    // The slice's error boxes come from here, after its transaction: results may be handled while they wait.
    m_draining = false;
    if (OnSliceEnd)
        OnSliceEnd();
    if (!m_items.empty() && !m_timer.isActive())
        m_timer.start();
}

void TResultQueue::DrainAll()
{
    if (m_draining)
        return;
    m_timer.stop();
    const int slice = SliceMs;
    // With INT_MAX the elapsed time never reaches the limit, so the loop runs until the queue is
    // empty. The old SliceMs is put back afterwards.
    SliceMs = INT_MAX;
    drain();
    SliceMs = slice;
}
