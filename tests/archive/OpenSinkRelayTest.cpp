/*
 * Tests that COpenSinkRelay passes open totals and completed counts to an IOpenProgress and
 * returns its answers, that it answers S_OK when it has no progress, that an exception from the
 * progress becomes E_OUTOFMEMORY, and that QueryInterface grants IUnknown alone.
 * CRecordingOpenProgress stores each call's pair of counts. Its results and throwing are fields
 * that a test can change between calls.
 */
#include "archive/OpenSinkRelay.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/ComPtr.h"

namespace {

// Records what reaches the driver's side; answers with chosen results, or throws.
class CRecordingOpenProgress : public IOpenProgress {
public:
    STDMETHODIMP CheckOpenContinue() override { return S_OK; }
    STDMETHODIMP SetOpenTotal(const UINT64* files, const UINT64* bytes) override
    {
        // A null pointer is stored as kAbsent, so a report without a count differs from one whose
        // count is zero.
        totals.push_back({files ? *files : kAbsent, bytes ? *bytes : kAbsent});
        // The pair is recorded before throwing, so the call still shows up when it fails.
        if (throwing)
            throw 1;
        return totalResult;
    }
    STDMETHODIMP SetOpenCompleted(const UINT64* files, const UINT64* bytes) override
    {
        completed.push_back({files ? *files : kAbsent, bytes ? *bytes : kAbsent});
        if (throwing)
            throw 1;
        return completedResult;
    }
    STDMETHODIMP OpenReserved() override { return S_OK; }

    static constexpr UINT64 kAbsent = ~0ull;
    struct CPair {
        UINT64 files;
        UINT64 bytes;
        // Needed so EXPECT_EQ can compare whole recorded vectors.
        bool operator==(const CPair& other) const
        {
            return files == other.files && bytes == other.bytes;
        }
    };
    std::vector<CPair> totals;
    std::vector<CPair> completed;
    HRESULT totalResult = S_OK;
    HRESULT completedResult = S_OK;
    bool throwing = false;
};

// Both reports reach the open progress with their counts, and its answers come back.
TEST(OpenSinkRelayTest, ForwardsToOpenProgress)
{
    CRecordingOpenProgress progress;
    CComPtr<COpenSinkRelay> relay(new COpenSinkRelay(&progress));
    const UINT64 bytes = 1234;
    const UINT64 files = 2;
    EXPECT_EQ(S_OK, relay->ReportOpenTotal(nullptr, &bytes));
    EXPECT_EQ(S_OK, relay->ReportOpenCompleted(&files, nullptr));
    // The results are read at call time, so changing them between calls shows that the relay
    // returns the progress's current answer.
    progress.completedResult = E_ABORT;
    EXPECT_EQ(E_ABORT, relay->ReportOpenCompleted(&files, &bytes));
    progress.totalResult = E_FAIL;
    EXPECT_EQ(E_FAIL, relay->ReportOpenTotal(&files, &bytes));
    // Traced from the calls above: the first total had null files and bytes 1234, and the second
    // had files 2 and bytes 1234.
    const std::vector<CRecordingOpenProgress::CPair> totals = {
        {CRecordingOpenProgress::kAbsent, 1234}, {2, 1234}};
    const std::vector<CRecordingOpenProgress::CPair> completed = {
        {2, CRecordingOpenProgress::kAbsent}, {2, 1234}};
    EXPECT_EQ(totals, progress.totals);
    EXPECT_EQ(completed, progress.completed);
}

// Without an open progress both reports answer S_OK.
TEST(OpenSinkRelayTest, WithoutOpenProgress)
{
    CComPtr<COpenSinkRelay> relay(new COpenSinkRelay(nullptr));
    const UINT64 bytes = 1;
    EXPECT_EQ(S_OK, relay->ReportOpenTotal(nullptr, &bytes));
    EXPECT_EQ(S_OK, relay->ReportOpenCompleted(nullptr, nullptr));
}

// An exception on the driver's side becomes E_OUTOFMEMORY.
TEST(OpenSinkRelayTest, ExceptionBecomesOutOfMemory)
{
    CRecordingOpenProgress progress;
    progress.throwing = true;
    CComPtr<COpenSinkRelay> relay(new COpenSinkRelay(&progress));
    EXPECT_EQ(E_OUTOFMEMORY, relay->ReportOpenTotal(nullptr, nullptr));
    EXPECT_EQ(E_OUTOFMEMORY, relay->ReportOpenCompleted(nullptr, nullptr));
}

// It answers IUnknown and nothing else; references balance.
TEST(OpenSinkRelayTest, QueryInterface)
{
    // A raw pointer, because this test counts the references itself.
    COpenSinkRelay* relay = new COpenSinkRelay(nullptr);
    relay->AddRef();
    // The output starts non-null, so the null after the failed query shows that it was cleared.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(S_OK, relay->QueryInterface(IID_IUnknown, &out));
    EXPECT_EQ(static_cast<IUnknown*>(relay), out);
    // AddRef gave 1 and the successful query added one more, so this Release leaves 1.
    EXPECT_EQ(1u, relay->Release());
    EXPECT_EQ(E_NOINTERFACE, relay->QueryInterface(IRandomReader::kId, &out));
    EXPECT_EQ(nullptr, out);
    // The last reference is released, so the count reaches 0.
    EXPECT_EQ(0u, relay->Release());
}

}  // namespace
