// Taking hold of an object that a creating function of the codec table just made.
#pragma once

#include <gtest/gtest.h>

#include "base/ComPtr.h"
#include "base/Interfaces.h"

namespace codectest {

// The object `created` (no reference taken yet) as interface T, holding it; a test failure and
// null when the object lacks T.
template <class T>
CComPtr<T> CreatedAs(IUnknown* created)
{
    const CComPtr<IUnknown> object(created);
    CComPtr<T> face;
    EXPECT_EQ(object.QueryInterface(face), S_OK);
    return face;
}

}  // namespace codectest
