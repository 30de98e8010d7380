BEGIN_FILE
	Version 1.0
	Collection TessivaneBiaxial

BEGIN_BLOCK

BEGIN_DEVICES
1	tvGen2	COM3	LoadcellX	250	30	LoadcellY	250	30	Temperature	37
	PreloadEx 2 100 100 3 5 8 100

BEGIN_OPTICS
1	Microspin

BEGIN_DISPLAYS
0	Console	600	400	10	10
2	Video	1	Live	800	600	10	20	FixedAspectRatio	WithSelectionRect

BEGIN_HARDWAREOPTS
TemplateHardwareVersion	1
TemperatureSetPoint	37
PreloadAxisSettings 2 8 10 8 10
SyncPulseDivisor -1
AxisDirections 2 1 1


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

BEGIN_MULTICYCLE
XStrainPercent	YStrainPercent	StretchDurationSec	NumCycles	Preload_mN	UsePreload	
10	0.5	1.5	2	-6.99e-05	1	

BEGIN_MULTISET
Name	XMode	XFunction	XUnits	XMagnitude	XPreloadType	XPreloadMag	YMode	YFunction	YUnits	YMagnitude	YPreloadType	YPreloadMag	StretchDurationSec	RecoveryDurationSec	HoldTimeSec	RestTimeSec	NumReps	DataFreqHz	ImageFreqHz	SendCOM	
Data1	Disp	Ramp	%	10	None	0	Disp	Ramp	%	0	None	0	10	10	0	0	1	1	1	0	_	

BEGIN_ROUND
Phi	Light	Z	
1.5	12	-3	
0	-12	1e+06	
