// The records' destructors, out of line so that their vtables and type
// information are emitted here, once.
#include "QarMsgRecords.h"

tagBCMSG::~tagBCMSG() = default;
tagBROADCASTMSG::~tagBROADCASTMSG() = default;
tagTARGETSMSG::~tagTARGETSMSG() = default;
tagATTACHMSG::~tagATTACHMSG() = default;
tagNOTIFYMSG::~tagNOTIFYMSG() = default;
tagSTATEMSG::~tagSTATEMSG() = default;
tagSELECTSERVERMSG::~tagSELECTSERVERMSG() = default;
tagSETREPOSMSG::~tagSETREPOSMSG() = default;
