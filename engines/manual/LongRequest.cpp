#include "engines/manual/LongRequest.h"

#include "engines/compression/CollectTessivaneCrimble.h"
#include "engines/shared/EngineRuntime.h"
#include "engines/biaxial/QuibControlTessivane.h"

namespace qm {

bool IsLongCompressionRequest(int code)
{
    switch (code) {
    case RequestCodes::SnapImages:
    case RequestCodes::PiezoCalibration:
    case RequestCodes::ZoomChange:
    case RequestCodes::ResetActuators:
        return true;
    default:
        return false;
    }
}

bool IsLongBiaxialCommand(int code)
{
    switch (code) {
    case PendingCodes::ResetXMinus:
    case PendingCodes::ResetXPlus:
    case PendingCodes::ResetYMinus:
    case PendingCodes::ResetYPlus:
    case PendingCodes::ResetActuators:
    case PendingCodes::MoveToSize:
    case PendingCodes::MoveToZero:
    case PendingCodes::Preload:
    case PendingCodes::CalibratePlanes:
    case PendingCodes::Snap:
    case PendingCodes::StiffnessX:
    case PendingCodes::StiffnessY:
    case PendingCodes::ContactZero:
    case PendingCodes::SystemStiffness:
        return true;
    default:
        return false;
    }
}

int StandingLongRequest(const std::atomic<int>& word, LongCodeTest isLong,
                        const EngineRuntime* runtime)
{
    // The word first: the worker marks a request before it clears its code and ends the mark
    // after, so a cleared word read before the mark never misses one in hand.
    if (const int code = word.load(); isLong(code)) {
        return code;
    }
    return runtime != nullptr ? runtime->LongRequestInHand() : 0;
}

bool PostUnlessLong(std::atomic<int>& word, int code, LongCodeTest isLong,
                    const EngineRuntime* runtime)
{
    // Sequentially consistent with the worker: it sets its mark before it clears the word and
    // ends the mark after, so a word read as free with no mark seen is free.
    int current = word.load();
    do {
        if (isLong(current) || (runtime != nullptr && runtime->LongRequestInHand() != 0)) {
            return false;
        }
    } while (!word.compare_exchange_weak(current, code));
    return true;
}

LongRequestScope::LongRequestScope(EngineRuntime* runtime, int code)
    : m_runtime(code != 0 ? runtime : nullptr)
{
    if (m_runtime != nullptr) {
        m_runtime->m_longRequest.store(code);
    }
}

LongRequestScope::~LongRequestScope()
{
    if (m_runtime != nullptr) {
        m_runtime->m_longRequest.store(0);
    }
}

}  // namespace qm
