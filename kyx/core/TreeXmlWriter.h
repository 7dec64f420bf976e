// The visitor that writes a node and its subtree as the configuration XML: one element per line, children
// indented step spaces more than their parent, childless elements self-closing. An array is always one
// self-closing line: its members appear in full under their own parents.
#pragma once

#include "kyx/core/StorObjectC.h"

class ApiXmlWriter;

class TreeXmlWriter : public StorObjectVisitor {
public:
    TreeXmlWriter(ApiXmlWriter& writer, int step, int indent);
    ~TreeXmlWriter() override;

    bool enter(StorObjectC& node) override;
    bool leave(StorObjectC& node) override;

private:
    static bool writtenAlone(const StorObjectC& node);

    ApiXmlWriter& writer;
    int step;
    int indent;
};
