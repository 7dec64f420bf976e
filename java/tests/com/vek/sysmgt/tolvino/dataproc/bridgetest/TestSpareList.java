package com.vek.sysmgt.tolvino.dataproc.bridgetest;

import com.vek.sysmgt.tolvino.dataproc.jni.TAddr;

/** A spare list as createDedicatedSpare reads it; the count it answers may differ from its addresses. */
public class TestSpareList {
    private final long count;
    private final TAddr[] addresses;

    public TestSpareList(long count, TAddr... addresses) {
        this.count = count;
        this.addresses = addresses;
    }

    public long getAddrCount() {
        return count;
    }

    public TAddr getAddr(int i) {
        return i < addresses.length ? addresses[i] : null;
    }
}
