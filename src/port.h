// Opening the line, lock files, line parameters and modem lines.
#pragma once
