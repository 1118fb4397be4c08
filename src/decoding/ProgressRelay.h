// Carries a coder's progress to the extraction's progress sink.
#pragma once

#include "base/ComPtr.h"
#include "base/Interfaces.h"
#include "base/UnknownImpl.h"

// One per extraction run; created with `new` and reference-counted. Coders report the bytes of
// the current folder; the relay adds the bases of the finished folders (which the owner advances
// after each folder) and an offset, and passes one of the two counts to the sink as the
// completed amount. Used by one thread at a time; locks nothing.
class CProgressRelay : public CUnknownImpl<ICoderProgress> {
public:
    CProgressRelay() = default;

    // Holds a reference on `sink` (releasing the one held before) and on its own ICoderProgress
    // when it has one (absence is no error). `inputIsPrimary` picks which count ReportRatio
    // passes to the sink as the completed amount: packed input (true) or unpacked output.
    void Init(IProgressSink* sink, bool inputIsPrimary);

    // in = input base (+ *inSize), out = output base (+ *outSize), each pointer optional. With
    // forward ratio on, the sink's ICoderProgress receives (in, out) first; its failure is
    // returned. With forward progress on, the offset is added to both and the sink's
    // ReportCompleted gets the primary one; its result (E_ABORT after a cancel) is returned.
    STDMETHODIMP ReportRatio(const UINT64* inSize, const UINT64* outSize) override;

    // Packed and unpacked bytes of the folders already finished; the owner advances them.
    UINT64 InputBase() const { return m_inputBase; }
    UINT64 OutputBase() const { return m_outputBase; }
    void SetBases(UINT64 inputBase, UINT64 outputBase)
    {
        m_inputBase = inputBase;
        m_outputBase = outputBase;
    }
    void AdvanceBases(UINT64 inputBytes, UINT64 outputBytes)
    {
        m_inputBase += inputBytes;
        m_outputBase += outputBytes;
    }

    // Added to both counts before they reach the sink (not before the sink's ICoderProgress).
    UINT64 Offset() const { return m_offset; }
    void SetOffset(UINT64 offset) { m_offset = offset; }

    // Switch the two forwards on or off; both are on at creation.
    void SetForwardRatio(bool on) { m_forwardRatio = on; }
    void SetForwardProgress(bool on) { m_forwardProgress = on; }

private:
    ~CProgressRelay() override = default;

    CComPtr<IProgressSink> m_sink;
    CComPtr<ICoderProgress> m_ratioSink;  // the sink's own ICoderProgress; null when it has none
    bool m_inputIsPrimary = false;
    UINT64 m_offset = 0;
    UINT64 m_inputBase = 0;   // packed bytes of the finished folders
    UINT64 m_outputBase = 0;  // unpacked bytes of the finished folders
    bool m_forwardRatio = true;
    bool m_forwardProgress = true;
};
