BEGIN_FILE
	Version 1.0
	Collection TessivaneCrimble

BEGIN_BLOCK

BEGIN_DEVICES
1	Quellometer	COM4	AutoDetectCOM	Temperature	37
3	KeyenceGT	COM5	AutoDetectCOM	Axis 2	Location Far
5	ThorTempControlTC200	COM6	AutoDetectCOM	Temperature	38
6	LabviewDevice	COM7	115200

BEGIN_CAMERAS
1	DMKCamera	USB	Auto	12.5	CameraIndex 255	PixPerUmPerZoom	0.305	Maxfps	15	Resolution 2048x2048
2	LogitechWebCam	Focus 40

BEGIN_OPTICS
1	Zoom45

BEGIN_DISPLAYS
0	Console	600	400	10	10
1	Video	1	Live_Video	640	480	200	200	FixedAspectRatio	WithMouseOverlays
2	Video	2	Second	640	480	900	200	FixedAspectRatio

BEGIN_HARDWAREOPTS
TemperatureSetPoint	38
CameraType	DMK33UXCamera
CameraShutter	Auto
CameraGain	12.5
CameraResolution	0
CameraType2	WebCam
CameraShutter2	15
CameraGain2	128
CameraFocus2	40


BEGIN_CONTROLS
Beam	Rectangular 0 0 0 0
Zoom	1.75
HoldPhaseControl	0 50 1
TemperatureWarnings	1	1
TrackingControl	5 21 3 30
CamerasUsed 1
