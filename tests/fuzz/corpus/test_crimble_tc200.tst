BEGIN_FILE
	Version 1.0
	Collection TessivaneCrimble

BEGIN_BLOCK

BEGIN_DEVICES
1	ThorTempControlTC200		AutoDetectCOM	Temperature	37
2	KeyenceGT		AutoDetectCOM

BEGIN_CAMERAS
1	LogitechWebCam	Focus 90

BEGIN_OPTICS
1	Zoom4XDetent

BEGIN_DISPLAYS
1	Video	999888777	Live_Video	640	480	200	200

BEGIN_HARDWAREOPTS
TemperatureSetPoint	37
CameraType	WebCam
CameraShutter	15
CameraGain	128
CameraFocus	90


BEGIN_CONTROLS
Beam	Rectangular 0 0 0 0
Zoom	-1
HoldPhaseControl	0 50 1
TemperatureWarnings	1	1
TrackingControl	5 21 3 30
CamerasUsed 1
