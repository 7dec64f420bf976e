package com.vek.sysmgt.tolvino.dataproc.bridgetest;

/** The holder getControllerCount writes its count into. */
public class CountHolder {
    public long value;

    public CountHolder(long value) {
        this.value = value;
    }
}
