BEGIN_FILE
	Version 1.0
	Collection TessivaneCrimble

BEGIN_BLOCK

BEGIN_DEVICES
1	Quellometer		Temperature	37
3	KeyenceGT		AutoDetectCOM
4	KeyenceGT		AutoDetectCOM

BEGIN_CAMERAS
1	DMKCamera	USB	10	10	CameraIndex 255	PixPerUmPerZoom	0.305	Maxfps	15	Resolution 2048x2048
2	See3Cam

BEGIN_OPTICS
1	Zoom45

BEGIN_DISPLAYS
1	Video	999888777	Live_Video	640	480	200	200
2	Console	0	0	0	0

BEGIN_HARDWAREOPTS
CameraType	DMK33UXCamera
CameraShutter	10
CameraGain	10
CameraResolution	0
CameraType2	See3Cam
CameraShutter2	15
CameraGain2	1
CameraResolution2	0


BEGIN_CONTROLS
Beam	Rectangular 0 0 0 0
Zoom	-1
HoldPhaseControl	0 50 1
TemperatureWarnings	1	1
TrackingControl	5 21 3 30
CamerasUsed 1
