BEGIN_FILE
	Version 1.0
	Collection TessivaneBiaxial

BEGIN_BLOCK

BEGIN_DEVICES
1	tvVirtual

BEGIN_CAMERAS
1	VirtualCamera

BEGIN_DISPLAYS
1	Console	0	0	0	0

BEGIN_HARDWAREOPTS
TemplateHardwareVersion	1
TemperatureSetPoint	37
PreloadAxisSettings 2 8 10 8 10
SyncPulseDivisor -1
AxisDirections 2 1 1
CameraType	VirtualCamera
CameraShutter	10
CameraGain	20
CameraResolution	0
CameraOrientation	0


BEGIN_CONTROLS
Timestamp	Seconds
SampleSizeX_um	5000
SampleSizeY_um	5000
NumTrueStrainSegments	10
NumDataAveragingPoints	1
RangePosLimits 2 0 1000 200000 0 1000 200000
RangeForceLimits 2 1 -1 -1 1 -1 -1
TemperatureWarnings	1	1
ResetWarning	1
ZeroWarning	1
DimensionWarning	0
SystemCompensation	2
OutputColumns	Repeat	Cycle	Time_S
