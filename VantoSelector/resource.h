// Resource identifiers of VantoSelector.dll.
#pragma once

#define IDS_PROJNAME 100
#define IDR_VANTOSELECTOR 101
