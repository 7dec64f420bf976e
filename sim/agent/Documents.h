// The documents agentsim answers with, and the document faults (envelope version, HTTP 500, cut, swapped
// end tag, oversized, deep).
#pragma once

#include <string>
#include <vector>

#include "sim/agent/Model.h"

namespace stor::sim::agent {

// Text with &, < and > written as entities.
std::string escapeText(const std::string& text);
std::string renderEvent(const Event& event);

// Whole answer bodies: "<?xml version='1.0' ?>" and a SOAP envelope whose Body holds
// <m:METHODResponse xmlns:m="method namespace">inner</m:METHODResponse>.
std::string answerBody(const std::string& method, const std::string& inner, bool soap11 = false);
// A SOAP 1.2 fault: code "env:Sender" (the request was wrong) or "env:Receiver".
std::string faultBody(const std::string& code, const std::string& reason);
// Status line, "Content-Type: application/soap+xml", Content-Length, empty line, body.
std::string httpAnswer(int status, const std::string& body);

// Document faults, applied to a finished body.
std::string cutBody(const std::string& body, size_t bytes);
std::string swapFirstEndTags(const std::string& body);
// The body grown to `bytes` with a padding element placed before the method element's end tag.
std::string padBody(const std::string& body, size_t bytes);
// `levels` nested <d> elements placed before the method element's end tag.
std::string deepenBody(const std::string& body, size_t levels);

}  // namespace stor::sim::agent
