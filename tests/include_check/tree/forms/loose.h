// A header listed in no library.
#pragma once
