/*
 * Init binds the sink. ReportRatio adds the finished folders' bases, forwards the ratio, then adds
 * the offset for the completed amount.
 */
#include "decoding/ProgressRelay.h"

void CProgressRelay::Init(IProgressSink* sink, bool inputIsPrimary)
{
    // The old ratio sink is dropped first, so a new sink without ICoderProgress leaves it null.
    m_ratioSink.Release();
    m_sink = sink;
    if (sink)
        sink->QueryInterface(ICoderProgress::kId, reinterpret_cast<void**>(m_ratioSink.Receive()));
    m_inputIsPrimary = inputIsPrimary;
}

STDMETHODIMP CProgressRelay::ReportRatio(const UINT64* inSize, const UINT64* outSize)
{
    UINT64 in = m_inputBase;
    UINT64 out = m_outputBase;
    if (inSize)
        in += *inSize;
    if (outSize)
        out += *outSize;
    if (m_forwardRatio && m_ratioSink)
        RETURN_IF_FAILED(m_ratioSink->ReportRatio(&in, &out));
    if (!m_forwardProgress || !m_sink)
        return S_OK;
    in += m_offset;
    out += m_offset;
    return m_sink->ReportCompleted(m_inputIsPrimary ? &in : &out);
}
