package com.vek.sysmgt.tolvino.dataproc.util;

/** A physical device by controller, channel and target id. */
public class DeviceID {
    public int adapterID;
    public int channelID;
    public int deviceID;

    public DeviceID() {}

    public DeviceID(int adapterID, int channelID, int deviceID) {
        this.adapterID = adapterID;
        this.channelID = channelID;
        this.deviceID = deviceID;
    }
}
