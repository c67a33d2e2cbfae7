#!/usr/bin/env python3
"""Checks a statistics JSON document against the records' schema, and its
compressed form.

Usage: statsschema.py DOCUMENT [COMPRESSED]
DOCUMENT holds the JSON text; COMPRESSED (optional) the base64 text that
must decode and inflate to DOCUMENT's bytes followed by one NUL.
Reports on stderr; exit status 0 when everything holds.
"""
import base64
import json
import sys
import zlib

import jsonschema

# Record: "field:type ..." with types text, u32, u64, i32, f64, bool,
# format, [Record] (list) and Record (nested, always present).
RECORDS = {
    "ZelkaEndpointStats": "id:text timeStamp:text applicationName:text applicationVersion:text "
    "applicationTag:text libraryVersion:text buildTag:text osName:text osVersion:text "
    "processorBrand:text processorModel:text processorSpeed:u32 processorPhysicalCores:u32 "
    "processorLogicalCores:u32 networkInterfaceStats:[ZelkaNetworkInterfaceStats] "
    "userStats:[ZelkaUserStats] localCameraStats:[ZelkaLocalVideoSourceStats] "
    "localMicrophoneStats:[ZelkaLocalMicrophoneStats] localSpeakerStats:[ZelkaLocalSpeakerStats] "
    "localRendererStats:[ZelkaLocalRendererStats] localWindowShareStats:[ZelkaLocalVideoSourceStats] "
    "virtualVideoSourceStats:[ZelkaLocalVideoSourceStats] localMonitorStats:[ZelkaLocalVideoSourceStats] "
    "virtualAudioSourceStats:[ZelkaLocalMicrophoneStats] bytesSentTcp:u64 bytesSentUdp:u64 "
    "bytesReceivedTcp:u64 bytesReceivedUdp:u64 connectTime:text loginTimeConsumedMs:u64 "
    "roomEnterTimeConsumedMs:u64 mediaRouteAcquireTimeConsumedMs:u64 mediaEnableTimeConsumedMs:u64 "
    "maxEncodePixelRateInitial:u64 maxBitRate:u64 logStats:ZelkaLogStats",
    "ZelkaNetworkInterfaceStats": "name:text type:text isUp:bool",
    "ZelkaLogStats": "logErrorDataStats:[ZelkaLogDataStats] logWarningDataStats:[ZelkaLogDataStats]",
    "ZelkaLogDataStats": "name:text occurances:u32",
    "ZelkaUserStats": "id:text serviceType:text host:text port:u32 roomStats:[ZelkaRoomStats] "
    "latencyTestStats:ZelkaLatencyTestStats",
    "ZelkaLatencyTestStats": "latencyTestDataStats:[ZelkaLatencyTestDataStats]",
    "ZelkaLatencyTestDataStats": "name:text address:text latitude:f64 longitude:f64 latencyMs:u32 "
    "responseReceived:bool",
    "ZelkaRoomStats": "id:text callId:text cpuUsage:u32 maxEncodePixelRate:u64 "
    "currentCpuEncodePixelRate:u64 currentBandwidthEncodePixelRate:u64 maxDecodePixelRate:u64 "
    "currentCpuDecodePixelRate:u64 currentBandwidthDecodePixelRate:u64 availableEncodeCpuPercent:u32 "
    "availableEncodeBwPercent:u32 availableDecodeCpuPercent:u32 availableDecodeBwPercent:u32 "
    "sendBitRateTotal:u64 sendBitRateAvailable:u64 sendQueueDelay:u32 receiveQueuingDelay:u32 "
    "receiveBitRateTotal:u64 receiveBitRateAvailable:u64 "
    "maxVideoSources:u32 staticSources:u32 bandwidthAudio:ZelkaBandwidthSummaryStats "
    "bandwidthVideo:ZelkaBandwidthSummaryStats bandwidthApp:ZelkaBandwidthSummaryStats "
    "rateShaperAudio:ZelkaRateShaperStats rateShaperVideo:ZelkaRateShaperStats "
    "rateShaperApp:ZelkaRateShaperStats participantStats:[ZelkaParticipantStats] "
    "participantGenerationStats:[ZelkaParticipantGenerationStats] "
    "selectedParticipantsStats:[ZelkaParticipantGenerationStats] reflectorId:text conferenceId:text "
    "transportInformation:[ZelkaMediaConnectionTransportInfo]",
    "ZelkaBandwidthSummaryStats": "availableBandwidth:u64 targetEncoderBitRate:u64 "
    "actualEncoderBitRate:u64 retransmitBitRate:u64 totalTransmitBitRate:u64 leakyBucketDelay:u64",
    "ZelkaRateShaperStats": "delayNormal:u32 packetsNormal:u32 dropNormal:u32 delayRetransmit:u32 "
    "packetsRetransmit:u32",
    "ZelkaMediaConnectionTransportInfo": "connectionId:u32 componentType:text connectionType:text "
    "internalLocalAddr:text internalRemoteAddr:text externalLocalAddr:text externalRemoteAddr:text "
    "interfaceName:text interfaceType:text addressType:text transportPlugIn:text",
    "ZelkaParticipantGenerationStats": "name:text id:text cameraName:text cameraId:text width:u64 "
    "height:u64 frameInterval:u64 pixelRate:u64 enabled:bool",
    "ZelkaParticipantStats": "name:text id:text userId:text scipId:text "
    "remoteCameraStats:[ZelkaRemoteVideoSourceStats] remoteMicrophoneStats:[ZelkaRemoteMicrophoneStats] "
    "remoteWindowShareStats:[ZelkaRemoteVideoSourceStats]",
    "ZelkaRemoteVideoSourceStats": "name:text id:text width:u64 height:u64 showState:text "
    "maxStreamWidth:u64 maxStreamHeight:u64 maxStreamFrameRate:u32 showWidth:u64 showHeight:u64 "
    "showFrameRate:u32 showPixelRate:u64 fpsDecoderInput:u64 fpsDecoded:u64 fpsRendered:u64 "
    "codecName:text codecIFrames:u64 codecFir:u64 codecNacks:u64 codecLayers:u64 "
    "receiveNetworkPacketsLost:u64 receiveNetworkPacketsConcealed:u64 "
    "receiveNetworkPacketsReordered:u64 receiveNetworkBitRate:u64 receiveNetworkRecoveredWithFec:u64 "
    "localRendererStreams:[ZelkaLocalRendererStreamStats] lastFrameMs:i32 videoDeltaFromAudioMs:i32 "
    "firstFrameDelay:i32 receiveNetworkJitter:u32",
    "ZelkaRemoteMicrophoneStats": "name:text id:text sampleRateSet:u32 sampleRateMeasured:u32 "
    "bitsPerSample:u32 numberOfChannels:u32 codecName:text codecQualitySetting:u32 codecDtx:u32 "
    "receiveNetworkBitRate:u64 receiveNetworkJitter:u32 receiveNetworkDroppedPackets:u64 "
    "receiveNetworkPacketsLost:u64 receiveNetworkPacketsConcealed:u64 receiveNetworkDelay:u64 "
    "localSpeakerStreams:[ZelkaLocalSpeakerStreamStats] lastFrameMs:i32",
    "ZelkaLocalVideoSourceStats": "name:text id:text width:u64 height:u64 frameIntervalSet:u64 "
    "frameIntervalMeasured:u64 totalFrames:u32 format:format targetBitRate:u64 "
    "cameraEffect:ZelkaCameraEffectStats localRendererStreams:[ZelkaLocalRendererStreamStats] "
    "remoteRendererStreams:[ZelkaRemoteRendererStreamStats]",
    "ZelkaCameraEffectStats": "averageFrameProcessingTime:f64 maxFrameProcessingTime:f64 "
    "averageBufferReadingTime:f64 maxBufferReadingTime:f64 averageBanubaProcessingTime:f64 "
    "maxBanubaProcessingTime:f64 framesDropped:u32",
    "ZelkaLocalRendererStreamStats": "name:text id:text width:u64 height:u64 bufferSize:u32 "
    "bufferDropped:u32 activeSpatialLayers:u64 maxSpatialLayers:u64",
    "ZelkaRemoteRendererStreamStats": "name:text width:u64 height:u64 fps:u32 fpsInput:u32 fpsSent:u32 "
    "framesDropped:u64 lastWidth:u64 lastHeight:u64 codecName:text codecIFrames:u32 codecFir:u32 "
    "codecNacks:u32 codecLayers:u32 sendNetworkBitRate:u32 sendNetworkRtt:u64 resendsRefused:u32 "
    "packetsRetransmitted:u32 fecPacketsSent:u32 operatingPointWidth:u32 operatingPointHeight:u32 "
    "operatingPointLevel:u32 operatingPointReason:text operatingPointChanges:u32",
    "ZelkaLocalMicrophoneStats": "name:text id:text sampleRateSet:u32 sampleRateMeasured:u32 "
    "bitsPerSample:u32 numberOfChannels:u32 format:format aecEchoCoupling:u32 agcAverageGain:u32 "
    "noiseSuppressionSnr:u32 localSpeakerStreams:[ZelkaLocalSpeakerStreamStats] "
    "remoteSpeakerStreams:[ZelkaRemoteSpeakerStreamStats]",
    "ZelkaRemoteSpeakerStreamStats": "name:text sampleRate:u32 bitsPerSample:u32 numberOfChannels:u32 "
    "codecName:text codecQualitySetting:u32 codecDtx:u32 sendNetworkBitRate:u32 sendNetworkRtt:u64",
    "ZelkaLocalSpeakerStats": "name:text id:text sampleRateSet:u32 sampleRateMeasured:u32 "
    "bitsPerSample:u32 numberOfChannels:u32 format:format",
    "ZelkaLocalSpeakerStreamStats": "name:text sampleRate:u32 bitsPerSample:u32 numberOfChannels:u32 "
    "format:format delay:u64 lowestThreshold:u64 lowThreshold:u64 highThreshold:u64 "
    "highestThreshold:u64 maxThreshold:u64 played:u64 underrun:u64 overrun:u64 lastPlayed:u64 "
    "lastEnergy:i32 isActive:bool",
    "ZelkaLocalRendererStats": "name:text id:text width:u64 height:u64 frameIntervalSet:u64 "
    "frameIntervalMeasured:u64 totalFrames:u32 totalPixels:u32 format:format",
}

FORMATS = ("IN16 FL32 NULL I420 YU12 YUYV YUY2 yuvs 2vuy UYVY HDYC yuv2 yuvu NV12 NV21 24BG raw "
           "BGRA RGBA ARGB BYR1 BYR2 JPEG MJPG dmb1 avc1 hvc1 M420 420f 420v Y8").split()

SCALARS = {
    "text": {"type": "string"},
    "u32": {"type": "integer", "minimum": 0, "maximum": 2**32 - 1},
    "u64": {"type": "integer", "minimum": 0, "maximum": 2**64 - 1},
    "i32": {"type": "integer", "minimum": -2**31, "maximum": 2**31 - 1},
    "f64": {"type": "number"},
    "bool": {"type": "boolean"},
    "format": {"enum": ["ZELKA_MEDIAFORMAT_" + f for f in FORMATS]},
}


def schema():
    defs = {}
    for record, fields in RECORDS.items():
        props, required = {}, []
        for item in fields.split():
            name, kind = item.split(":")
            if kind in SCALARS:
                props[name] = SCALARS[kind]
            elif kind.startswith("["):
                props[name] = {"type": "array", "items": {"$ref": "#/$defs/" + kind[1:-1]}}
            else:
                props[name] = {"$ref": "#/$defs/" + kind}
            if kind != "format":  # left out for an unknown format code
                required.append(name)
        defs[record] = {"type": "object", "properties": props, "required": required,
                        "additionalProperties": False}
    return {"$schema": "https://json-schema.org/draft/2020-12/schema",
            "$defs": defs, "$ref": "#/$defs/ZelkaEndpointStats"}


def main(argv):
    with open(argv[1], "rb") as f:
        raw = f.read()
    document = json.loads(raw)
    errors = list(jsonschema.Draft202012Validator(schema()).iter_errors(document))
    for e in errors[:20]:
        print("schema: %s at %s" % (e.message, "/".join(map(str, e.absolute_path))),
              file=sys.stderr)
    ok = not errors
    if len(argv) > 2:
        with open(argv[2], "rb") as f:
            packed = f.read().strip()
        inflated = zlib.decompress(base64.b64decode(packed, validate=True))
        if inflated != raw + b"\0":
            print("compressed: does not inflate to the document and its NUL", file=sys.stderr)
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
