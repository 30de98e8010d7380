BEGIN_FILE
	Version 1.0
	Collection TessivaneCrimble

BEGIN_BLOCK

BEGIN_DEVICES
1	TolvexController
2	PiezoXYZ	Zumperstep 0.35 0.7 0.25 0.45 0.15 0.3 0.08 0.15		StepAmplitude  50
3	ThorTempControlTC200		AutoDetectCOM	Temperature	37

BEGIN_CAMERAS
1	DMKCamera	USB	10	10	CameraIndex 255	PixPerUmPerZoom	0.305	Maxfps	15	Resolution 1536x1536

BEGIN_OPTICS
1	Microspin

BEGIN_DISPLAYS
1	Image	0	LastCapture	Last_Captured	640	480	100	100	FixedAspectRatio

BEGIN_HARDWAREOPTS
TemperatureSetPoint	37
CameraType	DMK27AUCamera
CameraShutter	10
CameraGain	10
CameraResolution	0


BEGIN_CONTROLS
Beam	Rectangular 0 0 0 0
Zoom	-1
HoldPhaseControl	0 50 1
TemperatureWarnings	1	1
TrackingControl	5 21 3 30
CamerasUsed 1
