package com.vek.sysmgt.tolvino.dataproc.bridgetest;

import com.vek.sysmgt.tolvino.dataproc.util.DeviceID;

/** A chunk as createLogicalDrive reads it. */
public class TestChunk {
    public long startSector;
    public long numSector;
    public int type;
    public int group;
    private final DeviceID device;

    public TestChunk(DeviceID device, long startSector, long numSector, int group, int type) {
        this.device = device;
        this.startSector = startSector;
        this.numSector = numSector;
        this.group = group;
        this.type = type;
    }

    public DeviceID getDeviceID() {
        return device;
    }
}
