// The parameter table, the macro table and their files.
#pragma once
