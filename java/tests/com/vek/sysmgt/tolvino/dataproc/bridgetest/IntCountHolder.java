package com.vek.sysmgt.tolvino.dataproc.bridgetest;

/** The holder the Kyx getControllerCount writes its count into. */
public class IntCountHolder {
    public int value;

    public IntCountHolder(int value) {
        this.value = value;
    }
}
