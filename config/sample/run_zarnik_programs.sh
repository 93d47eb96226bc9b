#!/bin/sh
# Starts the arm driver and the robot controller from the controller's programs
# folder (this folder): stagehand on the first Intel 8254x adapter (polling),
# 1 ms bus cycle, no time limit, on the second CPU, with the parameters of arm
# ARM0001; helmsman on the arm cell, without its console.
# The start line below carries the serial numbers helmsman reads: the arm's
# after "-sn", the control box's in brackets after "-cb" (in its closing comment).
cd "$(dirname "$0")"
./stagehand -sn ARM0001 -cfg ARM0001/arm_driver_param.xml -i8254x 1 1 -b 1000 -a 1 -t 0 > /dev/null 2>&1 & ./helmsman specs/ zarnikArmCell.xml noCli # serial numbers: -sn ARM0001 -cb [CB-0001]
