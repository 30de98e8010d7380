BEGIN_FILE
	Version 1.0
	Collection TessivaneBiaxial

BEGIN_BLOCK

BEGIN_DEVICES
1	tvGen2		LoadcellX	250	30	Temperature	37
	PreloadEx 2 100 100 3 5 8 100
2	LabviewDevice	NONE	9600

BEGIN_CAMERAS
1	VirtualCamera

BEGIN_OPTICS
1	Zoom70XL

BEGIN_DISPLAYS
1	Video	999888777	Live_Video	640	480	200	200
2	Console	0	0	0	0

BEGIN_HARDWAREOPTS
TemplateHardwareVersion	1
TemperatureSetPoint	37
PreloadAxisSettings 0
SyncPulseDivisor -1
AxisDirections 0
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
RangePosLimits 0
RangeForceLimits 0
TemperatureWarnings	1	1
ResetWarning	1
ZeroWarning	1
DimensionWarning	0
SystemCompensation	2
OutputColumns	Repeat	Cycle	Time_S
