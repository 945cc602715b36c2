// A low-layer header.
#pragma once
