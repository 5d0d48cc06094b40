// The record layer: the only place that touches the platform's files.
// Every operation either completes or ends the process through the failure
// report; none returns a status. One door, one header per concern; this
// header opens them all.
#pragma once

#include "recio/abort_hooks.h"
#include "recio/binary.h"
#include "recio/durable.h"
#include "recio/failure.h"
#include "recio/mapped.h"
#include "recio/namelist.h"
#include "recio/processors.h"
#include "recio/streams.h"
#include "recio/text.h"
