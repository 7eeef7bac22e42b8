// The base of bodies made in tests: IBody with every method that frame processing never calls
// (and QueryInterface) answering E_NOTIMPL, so that a test body defines only what is read.
#pragma once

#include "sensor_runtime.h"

class BodyTestDouble : public IBody {
public:
    HRESULT QueryInterface(REFIID, void** object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOTIMPL;
    }
    HRESULT get_Engaged(DetectionResult*) override { return E_NOTIMPL; }
    HRESULT GetExpressionDetectionResults(UINT, DetectionResult*) override { return E_NOTIMPL; }
    HRESULT GetActivityDetectionResults(UINT, DetectionResult*) override { return E_NOTIMPL; }
    HRESULT GetAppearanceDetectionResults(UINT, DetectionResult*) override { return E_NOTIMPL; }
    HRESULT get_HandLeftConfidence(TrackingConfidence*) override { return E_NOTIMPL; }
    HRESULT get_HandRightConfidence(TrackingConfidence*) override { return E_NOTIMPL; }
    HRESULT get_ClippedEdges(DWORD*) override { return E_NOTIMPL; }
    HRESULT get_IsRestricted(BOOLEAN*) override { return E_NOTIMPL; }
    HRESULT get_Lean(PointF*) override { return E_NOTIMPL; }
    HRESULT get_LeanTrackingState(TrackingState*) override { return E_NOTIMPL; }

protected:
    ~BodyTestDouble() = default;
};
