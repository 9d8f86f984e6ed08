// The JUnit report of a run, which CI servers and station dashboards read. The run's record
// (JSON) and the writing of files whole are the line database's (linedb/), which reads them too.
#pragma once

#include <string>

#include "RunRecord.h"
#include "WholeFile.h"

std::string junitXml(const RunRecord& run);
